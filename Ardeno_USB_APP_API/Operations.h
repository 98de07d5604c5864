// The device library's operations, each written once against a Target. The exported functions
// (by handle, by letter, by physical drive, narrow and wide) are generated from exports.in and
// call these.
#pragma once

#include <array>
#include <cstdint>

#include "CommandTable.h"
#include "USBAppConfData.h"
#include "IsoWriters.h"
#include "SectorOps.h"
#include "UnitFormat.h"

namespace ardeno::op {

// Users and passwords.
unsigned VerifyPassword(const Target& t, const char* user, const char* password);
unsigned Login(const Target& t, const char* user, const char* password);
unsigned Logout(const Target& t, const char* user);
unsigned ModifyPassword(const Target& t, const char* user, const char* oldPassword, const char* newPassword);
unsigned ResetUserPassword(const Target& t, const char* user, const char* password);
unsigned GetUserInfo(const Target& t, const char* user, ArdenoDevUserInfo* info);
unsigned ModifyMaxErrTimes(const Target& t, const char* user, unsigned maxErrors);
unsigned ModifyTimeOutSec(const Target& t, const char* user, unsigned seconds);
unsigned SetUserInitInfo(const Target& t, const char* user, const char* text);
unsigned SetUserHinstInfo(const Target& t, const char* user, const char* hint);
unsigned SetUserVaildInfo(const Target& t, const char* user, unsigned value);
unsigned GetLunLockStatus(const Target& t, unsigned char unit, unsigned char* status);
unsigned SwitchDisk(const Target& t, unsigned char unitSelector, unsigned char action);

// The LUN table.
unsigned GetAllPartsInfo(const Target& t, ArdenoUSBDevLunInfoAll* info);
unsigned SetAllPartsInfo(const Target& t, const ArdenoUSBDevLunInfoAll* info);
unsigned GetPartInfo(const Target& t, unsigned char lun, ArdenoUSBDevLunInfo* unit);
unsigned GetPartAttri(const Target& t, unsigned char lun, unsigned* attribute);
unsigned SetPartAttri(const Target& t, unsigned char lun, unsigned attribute);
unsigned GetPartSectorNumAll(const Target& t, unsigned* count, unsigned* sectors);
unsigned SetPartSectorNumAll(const Target& t, unsigned count, const unsigned* sectors);
unsigned SetLunExpInfoAll(const Target& t, const ArdenoDevEncryModeInfo* modes);
unsigned GetLunCorPartVisiblity(const Target& t, AllLunCorPartVisibilityTable* table);
unsigned GetSoftWPFlag(const Target& t, unsigned char unit, int* flag);

// Identification and unit queries.
unsigned GetPrivateInquiryInfo(const Target& t, unsigned type, unsigned char* out);
int IsArdenoDevByLogic(const Target& t, unsigned type);
// The firmware-status byte of the identity record (its low three bits are the firmware state).
unsigned ReadFirmwareStatus(const Target& t, unsigned type, unsigned char* status);
unsigned GetPortID(const Target& t, unsigned* portId, unsigned type);
unsigned GetDiskCap(const Target& t, unsigned long long* capacity);

// Scans and searches over letters and drives. They find a target rather than use one: each logs
// under the export `name` (or the target's) that the caller called.
// The firmware-version test of a letter: 1 when it is a secure disk of a family in `devType`.
int IsArdenoDevByLetter(const Target& t, unsigned devType);
// The letters of the secure disks among the drives of `driveType` (a mask): 0, 7 when more are
// found than *count allows; 12; 14.
unsigned EnumArdenoDevByLetter(const char* name, char* letters, unsigned* count, unsigned driveType,
                               unsigned devType);
// Walks the letters every 100 ms until LUN 0 of disk `devId` shows: 0 and its letter, 2 after the
// time-out (logged); 12; 14.
unsigned FindDevByLetter(const char* name, unsigned devId, char* letter, unsigned timeOutSec);
// The first letter on the physical drive of target `t` (by index) that is not a CD-ROM unit: 0,
// or 1 (logged); 12.
unsigned DiskLetterOf(const Target& t, char* letter);

// Device information and configuration.
unsigned GetRandomData(const Target& t, unsigned* length, unsigned char* challenge);
unsigned InitUSBDev(const Target& t, const char* flagText);
unsigned GetUSBDevBaseInfoA(const Target& t, ArdenoUSBDevBaseInfoA* info);
unsigned GetUSBDevBaseInfoW(const Target& t, ArdenoUSBDevBaseInfoW* info);
unsigned SetUSBDevBaseInfoA(const Target& t, const ArdenoUSBDevBaseInfoA* info);
unsigned SetUSBDevBaseInfoW(const Target& t, const ArdenoUSBDevBaseInfoW* info);
unsigned GetDevId(const Target& t, unsigned* id);
unsigned GetLun(const Target& t, unsigned char* lun);
unsigned GetTotalUserCap(const Target& t, unsigned* value);
unsigned GetMaxPartsCap(const Target& t, unsigned* value);
unsigned GetPowerONTime(const Target& t, unsigned* value);
unsigned ControlLED(const Target& t, unsigned char value);
unsigned ResetDev(const Target& t);
unsigned ClearProductFlag(const Target& t, int flag);
unsigned GenerateDataKey(const Target& t, int enable, unsigned value);
unsigned ForceRomForProduct(const Target& t, unsigned type);
unsigned ForceHardwareReset(const Target& t);
unsigned GetNvramInfo(const Target& t, unsigned char* out, unsigned type);
unsigned GetMediaConfInfo(const Target& t, unsigned type, unsigned index, unsigned length, unsigned char* out);
unsigned SetNVRAMConfInfo(const Target& t, unsigned type, unsigned selector1, unsigned selector2, unsigned length,
                          const unsigned char* data);
unsigned GetNVRAMConfInfo(const Target& t, unsigned type, unsigned selector1, unsigned selector2, unsigned length,
                          unsigned char* data);
unsigned GetFwVersionA(const Target& t, unsigned length, char* out);
unsigned GetFwVersionW(const Target& t, unsigned length, wchar_t* out);
unsigned GetDevPSNA(const Target& t, unsigned* length, char* psn);
unsigned GetDevPSNW(const Target& t, unsigned* length, wchar_t* psn);
unsigned SetDevPSNA(const Target& t, unsigned length, const char* psn);
unsigned SetDevPSNW(const Target& t, unsigned length, const wchar_t* psn);

// The secure unit and the hidden block.
unsigned SwitchDiskForAuthKey(const Target& t, unsigned char unitSelector, unsigned char action);
unsigned WriteSecurityHidden(const Target& t, const unsigned char* data, int length);
unsigned ReadSecurityHidden(const Target& t, unsigned char* block);
unsigned GetStatus(const Target& t, unsigned* status);
unsigned SetDEK(const Target& t, const unsigned char* key);

// The transparent channel to the fingerprint module.
unsigned TransparentIn(const Target& t, unsigned char* out);
unsigned TransparentOutA(const Target& t, const unsigned char* data, int length);
unsigned TransparentOutW(const Target& t, const wchar_t* data, int length);
unsigned ConnectThirdPartyModule(const Target& t);
unsigned DisconnectThirdPartyModule(const Target& t);

// The last random challenge handed out, in the order handed out (all zero before the first).
std::array<unsigned char, 32> LastChallenge();

}  // namespace ardeno::op
