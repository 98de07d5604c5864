/* Hexadecimal text and number conversions with a C interface. */
#ifndef ZARNET_DULK_CONVERT_H
#define ZARNET_DULK_CONVERT_H

#include "CommonApi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exactly two hex digits from s (from s[2] when aHasPrefix); 0, or 12 at a non-hex digit. */
COMMON_API unsigned StringToByte_DulkAPI(const char* s, int aHasPrefix, unsigned char* out);
/* Exactly four hex digits. */
COMMON_API unsigned StringToWord_DulkAPI(const char* s, int aHasPrefix, unsigned short* out);
/* Every digit to the end of the string (at most eight after the prefix). */
COMMON_API unsigned StringToDWord_DulkAPI(const char* s, int aHasPrefix, unsigned int* out);
/* "0x%02X" (5 bytes) or "%02X" (3 bytes); upper case. */
COMMON_API unsigned ByteToString_DulkAPI(const unsigned char* in, int aWithPrefix, char* out);
COMMON_API unsigned WordToString_DulkAPI(const unsigned short* in, int aWithPrefix, char* out);
COMMON_API unsigned DWordToString_DulkAPI(const unsigned int* in, int aWithPrefix, char* out);
COMMON_API int IsCharHex_DulkAPI(char c);
COMMON_API int IsStringHex_DulkAPI(const char* s);

#ifdef __cplusplus
}
#endif

#endif
