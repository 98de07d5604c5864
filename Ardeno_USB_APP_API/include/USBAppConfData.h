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

/* One unit of the LUN table (28 bytes). Attribute bits 0-3: unit kind (1 CD-ROM unit, 2 public
   unit, 4 secure unit, 8 hidden area); bit 8: alternate addressing; bit 9: write protection. */
typedef struct ArdenoUSBDevLunInfo {
  unsigned int startSector;
  unsigned int sectorCount;
  unsigned int attribute;
  unsigned char reserved[16];
} ArdenoUSBDevLunInfo;

/* The whole LUN table (176 bytes): size must be 176 on every call. */
typedef struct ArdenoUSBDevLunInfoAll {
  unsigned int size;
  unsigned int count; /* 1 to 6 */
  ArdenoUSBDevLunInfo units[6];
} ArdenoUSBDevLunInfoAll;

/* Per-unit encryption settings, passed to the bridge byte for byte. */
typedef struct ArdenoDevEncryModeInfo {
  unsigned char bytes[84];
} ArdenoDevEncryModeInfo;

/* Unit-to-partition visibility: answer bytes 0-5 in bytes 0-5, answer bytes 6-11 in bytes 7-12. */
typedef struct AllLunCorPartVisibilityTable {
  unsigned char bytes[13];
} AllLunCorPartVisibilityTable;

#ifdef __cplusplus
}

static_assert(sizeof(ArdenoUSBDevLunInfo) == 28, "unit record");
static_assert(sizeof(ArdenoUSBDevLunInfoAll) == 176, "unit table");
static_assert(sizeof(ArdenoDevEncryModeInfo) == 84, "encryption modes");
static_assert(sizeof(AllLunCorPartVisibilityTable) == 13, "visibility table");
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
