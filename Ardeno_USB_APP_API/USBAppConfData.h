/* Record layouts of the device-access library's C interface. Sizes and offsets are fixed: they
   are checked at compile time on every platform. */
#ifndef ARDENO_USBAPPCONFDATA_H
#define ARDENO_USBAPPCONFDATA_H

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 16-byte vendor command block. */
typedef struct Cb_Scsi_Type {
  unsigned char bytes[16];
} Cb_Scsi_Type;

/* The payload buffer: the first 512 bytes form a vendor payload (up to 1,536 for the
   fingerprint layer's long transparent writes). */
typedef struct _Q740PrivateData_Type {
  unsigned char bytes[2048];
} _Q740PrivateData_Type;

/* A user's record as the bridge keeps it (116 bytes); numbers in host order in the caller's copy. */
typedef struct ArdenoDevUserInfo {
  unsigned int validity;        /* little-endian on the wire */
  unsigned int timeoutSeconds;  /* big-endian on the wire */
  unsigned int maxErrorCount;   /* big-endian on the wire */
  unsigned int bridgeCounter;   /* big-endian on the wire; kept by the bridge */
  unsigned int loginState;      /* big-endian on the wire; 1 while logged in */
  unsigned char reserved[32];   /* kept by the bridge, written back unchanged */
  char hint[32];                /* zero-padded, no terminator when full */
  char initInfo[32];            /* zero-padded, no terminator when full */
} ArdenoDevUserInfo;

/* Base information, narrow form: size must be 64. */
typedef struct ArdenoUSBDevBaseInfoA {
  unsigned int size;
  char vendorId[5];
  char productId[5];
  char vendorText[9];
  char productText[17];
  char serialText[21];
} ArdenoUSBDevBaseInfoA;

/* Base information, wide form: size must be sizeof(ArdenoUSBDevBaseInfoW) (120 on Windows). */
typedef struct ArdenoUSBDevBaseInfoW {
  unsigned int size;
  wchar_t vendorId[5];
  wchar_t productId[5];
  wchar_t vendorText[9];
  wchar_t productText[17];
  wchar_t serialText[21];
} ArdenoUSBDevBaseInfoW;

#ifdef __cplusplus
}

static_assert(sizeof(Cb_Scsi_Type) == 16, "command block");
static_assert(sizeof(_Q740PrivateData_Type) == 2048, "payload buffer");
static_assert(sizeof(ArdenoDevUserInfo) == 116, "user record");
static_assert(offsetof(ArdenoDevUserInfo, reserved) == 20 && offsetof(ArdenoDevUserInfo, hint) == 52 &&
                  offsetof(ArdenoDevUserInfo, initInfo) == 84,
              "user record offsets");
static_assert(sizeof(ArdenoUSBDevBaseInfoA) == 64, "base information, narrow");
static_assert(offsetof(ArdenoUSBDevBaseInfoA, vendorId) == 4 && offsetof(ArdenoUSBDevBaseInfoA, serialText) == 40,
              "base information offsets");
#if defined(_WIN32)
static_assert(sizeof(ArdenoUSBDevBaseInfoW) == 120, "base information, wide");
#endif
#endif

#endif
