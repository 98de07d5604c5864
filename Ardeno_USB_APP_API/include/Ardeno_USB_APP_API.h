/* The device-access library of the secure disk: its C interface.
 *
 * Every function returns an unsigned error code (0 success; see the error-code table of the
 * common library) unless its comment says otherwise. Handles are opaque: open them with
 * InitDevHandleA_ArdenoAPI / InitDevHandleW_ArdenoAPI and close them with UnInitDevHandle_ArdenoAPI. */
#ifndef ARDENO_USB_APP_API_H
#define ARDENO_USB_APP_API_H

#include <wchar.h>

/* The physical-drive utilities and hexadecimal conversions of the common library are part of
   this interface too: the library carries the common library inside it and exports them. */
#include "Func/DulkConvert.h"
#include "PhyDrive/PhyDrive.h"
#include "USBAppConfData.h"

#if defined(_WIN32)
#if defined(ARDENO_BUILD)
#define ARDENO_API __declspec(dllexport)
#else
#define ARDENO_API __declspec(dllimport)
#endif
#define ARDENO_CALL __stdcall
#else
#define ARDENO_API __attribute__((visibility("default")))
#define ARDENO_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* ARDENO_HANDLE;

/* Progress of the raw-sector and image exports; every callback may be null (no reports) and runs
   on the caller's thread. Bytes: (total, done, the caller's context). */
typedef void (*ArdenoByteProgress)(unsigned long long aTotal, unsigned long long aDone, void* aUserData);
/* Sectors of the image writers: (total, done, and two values each writer names). */
typedef void (*ArdenoSectorProgress)(unsigned aTotal, unsigned aDone, unsigned aThird, unsigned aFourth);
/* Percentage done (0 to 100), the caller's context and tag: the copy export, the unit format and the
   drive format report through it. */
typedef void (*ArdenoPercentProgress)(unsigned aPercent, void* aUserData, unsigned aTag);

/* ---- Library set-up and payload encryption ---- */

/* 1 (the default): payloads are encrypted; 0: they travel in clear. */
ARDENO_API extern int g_encryFlag;

/* Counts one initialisation; the first sets up the log. Always 0. */
ARDENO_API unsigned ARDENO_CALL InitArdenoUsbAppA_ArdenoAPI(const char* aLogPath, int aDeleteOld, int aEncryFlag);
ARDENO_API unsigned ARDENO_CALL InitArdenoUsbAppW_ArdenoAPI(const wchar_t* aLogPath, int aDeleteOld, int aEncryFlag);
ARDENO_API unsigned ARDENO_CALL UnInitArdenoUsbApp_ArdenoAPI(void);
ARDENO_API int ARDENO_CALL IsInit(void);
/* 0: XTS-AES payloads; 1: the legacy ECB payloads of old bridge firmware. */
ARDENO_API unsigned ARDENO_CALL SetEncryMode(int aMode);
/* Mode 1 when the low 16 bits of the firmware version are at most 0x0608, else mode 0. */
ARDENO_API unsigned ARDENO_CALL SetEncryModeByFWVer(unsigned aVersion);
ARDENO_API void ARDENO_CALL ChangeEncryFlagValueToFalse(void);
ARDENO_API void ARDENO_CALL ChangeEncryFlagValueToTure(void);
ARDENO_API void ARDENO_CALL InitializeScsiCmd(Cb_Scsi_Type* aBlock);
ARDENO_API void ARDENO_CALL InitializePrivateData(_Q740PrivateData_Type* aData);
ARDENO_API void ARDENO_CALL GenerateRand(unsigned char* aData, unsigned aLength);
/* Encrypts (decrypts) aDataLen bytes, in place allowed; 0. */
ARDENO_API unsigned ARDENO_CALL EncryScsiCmd(const unsigned char* aKey, unsigned aKeySize, unsigned aDataLen,
                                             const void* aInputData, void* aOutputData, int aDeriveKey);
ARDENO_API unsigned ARDENO_CALL DecryScsiCmd(const unsigned char* aKey, unsigned aKeySize, unsigned aDataLen,
                                             const void* aInputData, void* aOutputData, int aDeriveKey);

/* ---- Handles and identification ---- */

/* Opens a device by its path; *aHandle receives the handle, or 0 when it does not open (result 1). */
ARDENO_API unsigned ARDENO_CALL InitDevHandleA_ArdenoAPI(const char* aDevDesc, ARDENO_HANDLE* aHandle);
ARDENO_API unsigned ARDENO_CALL InitDevHandleW_ArdenoAPI(const wchar_t* aDevDesc, ARDENO_HANDLE* aHandle);
/* Closes *aHandle and clears it; non-zero once closed, 12 for a missing handle. */
ARDENO_API unsigned ARDENO_CALL UnInitDevHandle_ArdenoAPI(ARDENO_HANDLE* aHandle);
/* The 36-byte standard INQUIRY record. */
ARDENO_API unsigned ARDENO_CALL GetInquiryInfo_ArdenoAPI(ARDENO_HANDLE aHandle, unsigned char* aOut);
/* The firmware-status byte of the identity record. */
ARDENO_API unsigned ARDENO_CALL GetFwStatusByHandle_ArdenoAPI(ARDENO_HANDLE aHandle, unsigned aType,
                                                              unsigned char* aStatus);


/* ---- Discovery: scans and searches over letters and physical drives (A, B and C are never
   scanned), and raw handles by letter ---- */

/* 1 when the letter is a secure disk by its firmware-version record, else 0. */
ARDENO_API int ARDENO_CALL IsArdenoDevByLetterA_ArdenoAPI(char aDiskLetter, unsigned aDevType);
ARDENO_API int ARDENO_CALL IsArdenoDevByLetterW_ArdenoAPI(wchar_t aDiskLetter, unsigned aDevType);
/* Letters of drive type aDriveType that are secure disks of a family in the mask aDevType; 1 when none. */
ARDENO_API unsigned ARDENO_CALL EnumDevByLetterA_ArdenoAPI(char* aLetters, unsigned* aCount, unsigned aDevType,
                                                          unsigned aDriveType);
ARDENO_API unsigned ARDENO_CALL EnumDevByLetterW_ArdenoAPI(wchar_t* aLetters, unsigned* aCount, unsigned aDevType,
                                                          unsigned aDriveType);
/* *aCount: room in, number found out; 7 when the room is too small (nothing copied). */
ARDENO_API unsigned ARDENO_CALL EnumArdenoDevByLetterA_ArdenoAPI(char* aLetters, unsigned* aCount,
                                                                unsigned aDriveType, unsigned aDevType);
ARDENO_API unsigned ARDENO_CALL EnumArdenoDevByLetterW_ArdenoAPI(wchar_t* aLetters, unsigned* aCount,
                                                                unsigned aDriveType, unsigned aDevType);
/* The letter of LUN 0 of the disk aDevId, waiting up to aTimeOutSec seconds (2 on time-out). */
ARDENO_API unsigned ARDENO_CALL FindDevByLetterA_ArdenoAPI(unsigned aDevId, char* aDiskLetter, unsigned aTimeOutSec);
ARDENO_API unsigned ARDENO_CALL FindDevByLetterW_ArdenoAPI(unsigned aDevId, wchar_t* aDiskLetter, unsigned aTimeOutSec);
ARDENO_API unsigned ARDENO_CALL FindDevByPortId_ArdenoAPI(unsigned aPortId, wchar_t* aDiskLetter, unsigned aDriveType,
                                                         unsigned aTimeOutSec, unsigned aDevType);
ARDENO_API unsigned ARDENO_CALL FindPhysicalDevByPortId_ArdenoAPI(unsigned aPortId, unsigned* aPhyDevIndex,
                                                                 unsigned aTimeOutSec, unsigned aDevType);
ARDENO_API unsigned ARDENO_CALL EnumArdenoDevByPhysical_ArdenoAPI(unsigned* aPhyDevIndex, unsigned char aLun,
                                                                 unsigned aDevId, unsigned aDevType);
/* The first letter on that physical drive that is not a CD-ROM unit; 1 when none. */
ARDENO_API unsigned ARDENO_CALL GetDiskLetterByPhyIndex(unsigned aPhysicalDriveNum, char* aDiskLetter);
/* A raw handle on the volume of a letter, for the sector exports; close it with CloseDevByLetter_ArdenoAPI. */
ARDENO_API unsigned ARDENO_CALL OpenDevByLetterA_ArdenoAPI(char aDiskLetter, ARDENO_HANDLE* aHandle);
ARDENO_API unsigned ARDENO_CALL OpenDevByLetterW_ArdenoAPI(wchar_t aDiskLetter, ARDENO_HANDLE* aHandle);
/* Closes *aHandle and clears it. */
ARDENO_API unsigned ARDENO_CALL CloseDevByLetter_ArdenoAPI(ARDENO_HANDLE* aHandle);

/* ---- The secure unit ---- */

/* Logs in, opens the secure unit and waits (up to about 20 s) for it to show; a failure after the
   login logs the user out again. info receives the user record. */
ARDENO_API unsigned ARDENO_CALL UnlockSecurityPartByLetterA_ArdenoAPI(char aDiskLetter, const char* user,
                                                                     const char* password, ArdenoDevUserInfo* info,
                                                                     unsigned aDriveType, unsigned aDevType);
ARDENO_API unsigned ARDENO_CALL UnlockSecurityPartByLetterW_ArdenoAPI(wchar_t aDiskLetter, const wchar_t* user,
                                                                     const wchar_t* password, ArdenoDevUserInfo* info,
                                                                     unsigned aDriveType, unsigned aDevType);
/* Closes the secure unit, logs out and waits for the public unit. */
ARDENO_API unsigned ARDENO_CALL LockSecurityPartByLetterA_ArdenoAPI(char aDiskLetter, const char* user,
                                                                   ArdenoDevUserInfo* info, unsigned aDriveType,
                                                                   unsigned aDevType);
ARDENO_API unsigned ARDENO_CALL LockSecurityPartByLetterW_ArdenoAPI(wchar_t aDiskLetter, const wchar_t* user,
                                                                   ArdenoDevUserInfo* info, unsigned aDriveType,
                                                                   unsigned aDevType);

/* ---- Images through a device path ---- */

/* Writes the file at byte 0 of the device aDevDesc in 32 KiB chunks, after checking it fits the
   unit of aDiskLetter; no read-back. Reports bytes after every chunk. */
ARDENO_API unsigned ARDENO_CALL WriteISOByDescA_ArdenoAPI(const wchar_t* aDevDesc, char aDiskLetter,
                                                         const char* aFilePath, ArdenoByteProgress aProgress,
                                                         void* aUserData);
ARDENO_API unsigned ARDENO_CALL WriteISOByDescW_ArdenoAPI(const wchar_t* aDevDesc, wchar_t aDiskLetter,
                                                         const wchar_t* aFilePath, ArdenoByteProgress aProgress,
                                                         void* aUserData);
/* Fills the device aDevDesc with zeros from byte 0 over the total size of the volume of aDiskLetter. */
ARDENO_API unsigned ARDENO_CALL ClearISOA_ArdenoAPI(const wchar_t* aDevDesc, char aDiskLetter,
                                                   ArdenoByteProgress aProgress, void* aUserData);

/* Copies a file, or a folder with its contents, into the root of the unit of aDiskLetter under its
   own name (an existing file is replaced, an existing folder is a failure, 105). Reports 40 before
   and 100 after the copy; 111 when the path does not exist, 7 when it is larger than the unit. */
ARDENO_API unsigned ARDENO_CALL CopyFileByLetterA_ArdenoAPI(char aDiskLetter, const char* aFilePath,
                                                           ArdenoPercentProgress aProgress, void* aUserData,
                                                           unsigned aTag);
ARDENO_API unsigned ARDENO_CALL CopyFileByLetterW_ArdenoAPI(wchar_t aDiskLetter, const wchar_t* aFilePath,
                                                           ArdenoPercentProgress aProgress, void* aUserData,
                                                           unsigned aTag);

/* ---- Formatting a whole physical drive ---- */

/* Clears the drive's partition table, makes one partition over the drive (a master boot record up
   to 2 TiB, a GUID table above), waits for its letter and formats it: aFsType 0 NTFS, 1 FAT32
   (NTFS from 32 GiB on), 2 exFAT; aClusterSize is used for NTFS. Reports 35, 60, 80, 90 and 100
   with aContext and aTag; only the first attempt reports 60, 80 and 90. 0; 12 for a null label or one
   the file system cannot hold; 1 when the table cannot be cleared or the partition or its letter
   does not come; 1006 when four attempts fail. */
ARDENO_API unsigned ARDENO_CALL FormatPhysicalDrive_ArdenoAPI(unsigned aPhysicalDriveNum, unsigned aClusterSize,
                                                             unsigned aFsType, int aQuick, const wchar_t* aLabel,
                                                             unsigned aIgnored, ArdenoPercentProgress aProgress,
                                                             void* aContext, unsigned aTag);
/* The same as a quick format with 4096-byte clusters; 12 for drive 0 (the system's) or a null label,
   14 before the library is initialised. */
ARDENO_API unsigned ARDENO_CALL FormatDevByPhysicalA_ArdenoAPI(unsigned aPhyDevIndex, unsigned aFsType,
                                                              const char* aLabel, ArdenoPercentProgress aProgress,
                                                              void* aContext, unsigned aTag);
ARDENO_API unsigned ARDENO_CALL FormatDevByPhysicalW_ArdenoAPI(unsigned aPhyDevIndex, unsigned aFsType,
                                                              const wchar_t* aLabel, ArdenoPercentProgress aProgress,
                                                              void* aContext, unsigned aTag);

/* ---- Every operation by handle, by letter and by physical drive, narrow and wide ---- */

#include "ArdenoExports.gen.h"

#ifdef __cplusplus
}
#endif

#endif
