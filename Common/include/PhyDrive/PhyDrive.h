/* Physical-drive utilities: map between drive letters, physical drive numbers, capacities and
   serial numbers. Each opens its own handle. */
#ifndef ZARNET_PHYDRIVE_H
#define ZARNET_PHYDRIVE_H

#include <wchar.h>

#include "CommonApi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens physical drive aPhyDevIndex for reading and writing; 0, or 1 when it does not open. */
COMMON_API unsigned OpenPhyDev_ArdenoAPI(int aPhyDevIndex, void** aHandle);
/* The drive's length in bytes; 0, 300 when the drive does not open, 17 when the query fails. */
COMMON_API unsigned GetCapacity_ArdenoAPI(int aPhyDevIndex, unsigned long long* aBytes);
/* The device number of the drive that holds the system; 0, 300, 17. */
COMMON_API unsigned GetSystemDiskNo_ArdenoAPI(int* aPhyDevIndex);
/* The device number and drive type behind a letter; 0, 300, 17. */
COMMON_API unsigned GetPhyNoByLogicalLetter_ArdenoAPI(char aDiskLetter, int* aDriveType, int* aPhyDevIndex);
/* The first letter (from A) of the given drive type on the given device number; 0, or 1 if none. */
COMMON_API unsigned GetLogicalLetterByPhyNo_ArdenoAPI(int aPhyDevIndex, int aDriveType, char* aLetter);
/* Appends every matching letter except C, in order, to a zeroed buffer of at least 26 bytes. */
COMMON_API unsigned GetAllLetterByDevName_ArdenoAPI(int aPhyDevIndex, int aDriveType, char* aLetters);
COMMON_API unsigned GetLetterByDevName_ArdenoAPI(int aPhyDevIndex, int aDriveType, char* aLetters);
/* The drive's serial-number text, NUL-terminated, into a buffer of at least 64 bytes (longer texts
   are cut); 0, 12 for a null buffer, 300, 17. */
COMMON_API unsigned GetPsnByDriverA_ArdenoAPI(int aPhyDevIndex, char* aSerial);
COMMON_API unsigned GetPsnByDriverW_ArdenoAPI(int aPhyDevIndex, wchar_t* aSerial);

#ifdef __cplusplus
}
#endif

#endif
