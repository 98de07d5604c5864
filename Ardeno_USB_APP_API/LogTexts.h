// The device library's log texts. The Windows build writes the Chinese texts, the other builds
// the English ones; the events are the same.
#pragma once

#include "ArdenoInternal.h"

namespace ardeno::logtext {

#if defined(_WIN32)
// Each text is a wide printf-style format. Every Windows text has a twin for the other builds
// under the same name, taking the same arguments in the same order, so a caller passes one
// argument list for both builds. A change to one text must keep its twin's conversions in step.
// This one takes an error code and a handle, both as int.
inline constexpr const wchar_t* kReadErrorHandle = L"读取错误码=%d，aHandle = %d\n";
// An error code and a physical device index, both as int.
inline constexpr const wchar_t* kReadErrorPhysical = L"读取错误码=%d，aPhyDevIndex = %d\n";
inline constexpr const wchar_t* kScsiNotSupported = L"SCSI 命令不支持\n";
// The device description as a wide string (%ls), then the platform's error code as int.
inline constexpr const wchar_t* kOpenFailed = L"CreateFile函数失败，aDevDesc = %ls，WinErrCode = %d\n";
inline constexpr const wchar_t* kInfoMismatch = L"获取信息不匹配\n";
// Two status values and a handle, all int. The letter form below takes the drive letter in place
// of the handle.
inline constexpr const wchar_t* kLockStatusHandle = L"Data[0] = %d, Data[1] = %d ，aHandle = %d\n";
// %lc reads the drive letter as a wide character value after the two int status values.
inline constexpr const wchar_t* kLockStatusLetter = L"Data[0] = %d, Data[1] = %d ，aDiskLetter = %lc\n";
inline constexpr const wchar_t* kBadParam2 = L"参数错误2\n";
inline constexpr const wchar_t* kBadParam1 = L"参数错误1\n";
inline constexpr const wchar_t* kNoRoomPlain = L"缓冲区容量不够\n";
// Each step text names one step and takes the value it returned as one int, so a failing sequence
// shows in the log which step stopped it.
inline constexpr const wchar_t* kStepLogin = L"LoginByLetter()参数错误 retValue:%d\n";
inline constexpr const wchar_t* kStepEnumAllLetter = L"UsbDevEnumAllLetter()参数错误retValue:%d\n";
inline constexpr const wchar_t* kStepUsbDevInit = L"UsbDevInit()参数错误retValue:%d\n";
inline constexpr const wchar_t* kStepDevId = L"GetDevIdByLetter()参数错误 retValue:%d\n";
inline constexpr const wchar_t* kStepSwitch = L"SwitchDiskByLetter()参数错误 retValue:%d\n";
inline constexpr const wchar_t* kStepFind = L"FindDevByLetter()参数错误 retValue:%d\n";
inline constexpr const wchar_t* kStepUserInfo = L"GetUserInfoByLetter()参数错误 retValue:%d\n";
inline constexpr const wchar_t* kStepFindSecure = L"FindSecLetter()参数错误 retValue:%d\n";
// One int, the identifier that was searched for until the search ran out of time.
inline constexpr const wchar_t* kSearchTimeoutDevId = L"根据设备Id查找设备超时，aDevId = %d\n";
inline constexpr const wchar_t* kSearchTimeoutPortId = L"根据设备Id查找设备超时，aPortId = %d\n";
// One int, the LUN that no device was found for.
inline constexpr const wchar_t* kLunSearchFailed = L"查找LUN号对应设备失败，LUN = %d\n";
// One int, the physical drive number that has no letter.
inline constexpr const wchar_t* kNoLetterOnDrive = L"查找物理磁盘对应盘符失败，aPhysicalDriveNum = %d\n";
inline constexpr const wchar_t* kOpenLetterFailed = L"打开设备失败，aDiskLetter = %lc\n";
// A wide string first, then two ints: aLun and PartNum, in that order.
inline constexpr const wchar_t* kLunInvalid = L"指定的Lun无效，%ls，aLun = %d，PartNum = %d\n";
// One wide string that tells where the buffer ran short. The plain form above takes no arguments.
inline constexpr const wchar_t* kNoRoom = L"缓冲区容量不够，%ls\n";
inline constexpr const wchar_t* kRomRefused = L"SCSI 命令不支持(retValue = %d)\n";
// One int, the firmware status value.
inline constexpr const wchar_t* kRomNotEligible = L"由RAM进入ROMfwStatus=%d\n";
// The same text on both builds: a byte's index and its value, each printed in hex. It logs a
// command block one byte per line.
inline constexpr const wchar_t* kBlockByte = L"cbd[%x]=%x\n";
// The handle as int. The letter forms below take a wide character instead.
inline constexpr const wchar_t* kPsnReadFailedHandle = L"获取PSN失败，aHandle = %d\n";
inline constexpr const wchar_t* kPsnReadFailedLetter = L"获取PSN失败，aDiskLetter = %lc\n";
inline constexpr const wchar_t* kPsnLengthHandle = L"PSN长度不符合协议，aHandle = %d\n";
inline constexpr const wchar_t* kPsnLengthLetter = L"PSN长度不符合协议，aDiskLetter = %lc\n";
inline constexpr const wchar_t* kGetErrCode = L"Get Err Code=%d\n";
// The start address as long long, then the length as int. Windows prints both in decimal, and the
// other builds print them in hex with a 0x prefix. Both read the same argument types, so one call
// serves both builds.
inline constexpr const wchar_t* kRawReadFailed = L"读取设备中的数据失败，aStartAddr = %lld，aDataLen = %d\n";
inline constexpr const wchar_t* kRawWriteFailed = L" 往设备中写入数据失败，aStartAddr = %lld，aDataLen = %d\n";
inline constexpr const wchar_t* kReadFileFailed = L"读文件错误\n";
// No arguments. It is logged when the medium's capacity cannot be read before an image is written.
inline constexpr const wchar_t* kCapacityFailed = L"获取容量失败";
// No arguments. The image writers log it when an image exceeds the medium's capacity, a unit's
// sectors or the address space of the sector commands.
inline constexpr const wchar_t* kImageTooLarge = L"ISO文件太大，没有足够的容量\n";
inline constexpr const wchar_t* kOpeningDisk = L"打开磁盘\n";
// One int, the code of the sector write or read-back that still failed after its retries.
inline constexpr const wchar_t* kSectorWriteFailed = L"写设备失败,retValue=%d\n";
inline constexpr const wchar_t* kReadingAttribute = L"获取磁盘属性\n";
// These three unit texts go together to the verified block write as one set, in the order write,
// read-back, compare.
inline constexpr const wchar_t* kUnitWriteFailed = L"写设备（ISO下载）失败\n";
inline constexpr const wchar_t* kUnitReadFailed = L"读设备（ISO下载）失败\n";
inline constexpr const wchar_t* kUnitCompareFailed = L"ISO下载读写比较失败\n";
// The image path as a wide string, then the error code that the image file's open reported, as
// int.
inline constexpr const wchar_t* kImageOpenFailed = L"CFile::Open函数失败，aFilePath = %ls，WinErrCode = %d\n";
// One int, the platform's last system error after the image gave fewer bytes than expected.
inline constexpr const wchar_t* kImageReadFailed = L"CFile::Read函数失败，WinErrCode = %d\n";
// The device description as a wide string, then the platform's open error as int.
inline constexpr const wchar_t* kDescOpenFailed = L"InitDevHandleA_ArdenoAPI 函数失败，devDesc = %ls，WinErrCode = %d\n";
#else
// The non-Windows set follows: the same names and the same conversions in the same order as the
// Windows set above.
inline constexpr const wchar_t* kReadErrorHandle = L"Read error code=%d, aHandle = %d\n";
inline constexpr const wchar_t* kReadErrorPhysical = L"Read error code=%d, aPhyDevIndex = %d\n";
inline constexpr const wchar_t* kScsiNotSupported = L"Not support SCSI command\n";
// Same arguments as the Windows text: a wide-string description and an int error code.
inline constexpr const wchar_t* kOpenFailed = L"Open device error,aDevDesc = %ls,ErrCode = %d\n";
inline constexpr const wchar_t* kInfoMismatch = L"Inquiry info error\n";
inline constexpr const wchar_t* kLockStatusHandle = L"Data[0] = %d, Data[1] = %d, aHandle = %d\n";
// Two ints, then the drive letter as a wide character.
inline constexpr const wchar_t* kLockStatusLetter = L"Data[0] = %d, Data[1] = %d, aDiskLetter = %lc\n";
inline constexpr const wchar_t* kBadParam2 = L"Parameter error 2\n";
inline constexpr const wchar_t* kBadParam1 = L"Parameter error 1\n";
inline constexpr const wchar_t* kNoRoomPlain = L"No enough buffer\n";
inline constexpr const wchar_t* kStepLogin = L"LoginByLetter() failed, retValue:%d\n";
inline constexpr const wchar_t* kStepEnumAllLetter = L"UsbDevEnumAllLetter() failed, retValue:%d\n";
inline constexpr const wchar_t* kStepUsbDevInit = L"UsbDevInit() failed, retValue:%d\n";
inline constexpr const wchar_t* kStepDevId = L"GetDevIdByLetter() failed, retValue:%d\n";
inline constexpr const wchar_t* kStepSwitch = L"SwitchDiskByLetter() failed, retValue:%d\n";
inline constexpr const wchar_t* kStepFind = L"FindDevByLetter() failed, retValue:%d\n";
inline constexpr const wchar_t* kStepUserInfo = L"GetUserInfoByLetter() failed, retValue:%d\n";
inline constexpr const wchar_t* kStepFindSecure = L"FindSecLetter() failed, retValue:%d\n";
inline constexpr const wchar_t* kSearchTimeoutDevId = L"Over time searching device by ID, aDevId = %d\n";
inline constexpr const wchar_t* kSearchTimeoutPortId = L"Over time searching device by ID, aPortId = %d\n";
inline constexpr const wchar_t* kLunSearchFailed = L"Search device failed by LUN, LUN = %d\n";
inline constexpr const wchar_t* kNoLetterOnDrive = L"No letter on physical drive, aPhysicalDriveNum = %d\n";
inline constexpr const wchar_t* kOpenLetterFailed = L"Open device failed, aDiskLetter = %lc\n";
// A wide string, then aLun and PartNum as ints.
inline constexpr const wchar_t* kLunInvalid = L"Lun invalid, %ls, aLun = %d, PartNum = %d\n";
inline constexpr const wchar_t* kNoRoom = L"No enough buffer, %ls\n";
inline constexpr const wchar_t* kRomRefused = L"Not support SCSI command, (retValue = %d)\n";
inline constexpr const wchar_t* kRomNotEligible = L"Ram come into ROM fwstatus=%d\n";
inline constexpr const wchar_t* kBlockByte = L"cbd[%x]=%x\n";
inline constexpr const wchar_t* kPsnReadFailedHandle = L"Get PSN failed, aHandle = %d\n";
inline constexpr const wchar_t* kPsnReadFailedLetter = L"Get PSN failed, aDiskLetter = %lc\n";
inline constexpr const wchar_t* kPsnLengthHandle = L"PSN length does not match the protocol, aHandle = %d\n";
inline constexpr const wchar_t* kPsnLengthLetter = L"PSN length does not match the protocol, aDiskLetter = %lc\n";
inline constexpr const wchar_t* kGetErrCode = L"Get Err Code=%d\n";
// Hex output here, decimal on Windows. The argument types, long long then int, are the same for
// both.
inline constexpr const wchar_t* kRawReadFailed = L"Read data from device failed,aStartAddr = 0x%llx,aDataLen = 0x%x\n";
inline constexpr const wchar_t* kRawWriteFailed = L"Write data to device failed,aStartAddr = 0x%llx,aDataLen = 0x%x\n";
inline constexpr const wchar_t* kReadFileFailed = L"Read file error\n";
inline constexpr const wchar_t* kCapacityFailed = L"Get capacity failed";
// Shared by the by-letter, by-handle, by-description and unit writers.
inline constexpr const wchar_t* kImageTooLarge = L"ISO file too large, not enough capacity\n";
inline constexpr const wchar_t* kOpeningDisk = L"Open disk\n";
inline constexpr const wchar_t* kSectorWriteFailed = L"Write device failed,retValue=%d\n";
inline constexpr const wchar_t* kReadingAttribute = L"Get disk attribute\n";
inline constexpr const wchar_t* kUnitWriteFailed = L"Write device (ISO download) failed\n";
inline constexpr const wchar_t* kUnitReadFailed = L"Read device (ISO download) failed\n";
inline constexpr const wchar_t* kUnitCompareFailed = L"ISO download compare failed\n";
// A wide-string path and an int code, matching the Windows text.
inline constexpr const wchar_t* kImageOpenFailed = L"Open file failed, aFilePath = %ls, ErrCode = %d\n";
inline constexpr const wchar_t* kImageReadFailed = L"Read file failed, ErrCode = %d\n";
// A wide-string description and an int code, matching the Windows text.
inline constexpr const wchar_t* kDescOpenFailed = L"InitDevHandleA_ArdenoAPI failed, devDesc = %ls, ErrCode = %d\n";
#endif

// The unit format.
#if defined(_WIN32)
inline constexpr const wchar_t* kUnitAttribute = L"获取磁盘属性=%d\n";
// %x prints the unit's capacity in hex on both builds.
inline constexpr const wchar_t* kUnitCapacity = L"获取磁盘容量=%x\n";
// The same text on both builds, with no arguments.
inline constexpr const wchar_t* kFormatImagesBuilt = L"CreateFAT\n";
inline constexpr const wchar_t* kFormatClearFailed = L"清除文件系统失败\n";
inline constexpr const wchar_t* kFormatClearDone = L"清除扇区完成\n";
// The MBR, boot, FAT and label texts take no arguments. Each step has a write, a read and a
// compare failure text, and the MBR, boot and label steps also have a done text.
inline constexpr const wchar_t* kMbrWriteFailed = L"写MBR失败\n";
inline constexpr const wchar_t* kMbrReadFailed = L"读MBR失败\n";
inline constexpr const wchar_t* kMbrCompareFailed = L"读写MBR失败\n";
inline constexpr const wchar_t* kMbrDone = L"写MBR完成\n";
inline constexpr const wchar_t* kBootWriteFailed = L"写引导区失败\n";
inline constexpr const wchar_t* kBootReadFailed = L"读引导区失败\n";
inline constexpr const wchar_t* kBootCompareFailed = L"引导区读写失败\n";
inline constexpr const wchar_t* kBootDone = L"写引导区完成\n";
inline constexpr const wchar_t* kFatWriteFailed = L"写FAT表失败\n";
inline constexpr const wchar_t* kFatReadFailed = L"读FAT表失败\n";
inline constexpr const wchar_t* kFatCompareFailed = L"FAT表读写比较失败\n";
inline constexpr const wchar_t* kLabelWriteFailed = L"写卷标失败\n";
inline constexpr const wchar_t* kLabelReadFailed = L"读卷标失败\n";
inline constexpr const wchar_t* kLabelCompareFailed = L"卷标读写比较失败\n";
inline constexpr const wchar_t* kLabelDone = L"写卷标完成\n";
// No arguments; it is logged when the unit format has written its data.
inline constexpr const wchar_t* kFormatDone = L"写数据（完成）\n";
#else
inline constexpr const wchar_t* kUnitAttribute = L"Disk attribute=%d\n";
// Hex, as on Windows: one int capacity value.
inline constexpr const wchar_t* kUnitCapacity = L"Disk capacity=%x\n";
inline constexpr const wchar_t* kFormatImagesBuilt = L"CreateFAT\n";
inline constexpr const wchar_t* kFormatClearFailed = L"Clear file system failed\n";
inline constexpr const wchar_t* kFormatClearDone = L"Clear sectors done\n";
inline constexpr const wchar_t* kMbrWriteFailed = L"Write MBR failed\n";
inline constexpr const wchar_t* kMbrReadFailed = L"Read MBR failed\n";
// No arguments, matching the Windows text.
inline constexpr const wchar_t* kMbrCompareFailed = L"Read/write MBR compare failed\n";
inline constexpr const wchar_t* kMbrDone = L"Write MBR done\n";
inline constexpr const wchar_t* kBootWriteFailed = L"Write boot sector failed\n";
inline constexpr const wchar_t* kBootReadFailed = L"Read boot sector failed\n";
inline constexpr const wchar_t* kBootCompareFailed = L"Boot sector read/write compare failed\n";
inline constexpr const wchar_t* kBootDone = L"Write boot sector done\n";
inline constexpr const wchar_t* kFatWriteFailed = L"Write FAT failed\n";
inline constexpr const wchar_t* kFatReadFailed = L"Read FAT failed\n";
inline constexpr const wchar_t* kFatCompareFailed = L"FAT read/write compare failed\n";
inline constexpr const wchar_t* kLabelWriteFailed = L"Write volume label failed\n";
inline constexpr const wchar_t* kLabelReadFailed = L"Read volume label failed\n";
inline constexpr const wchar_t* kLabelCompareFailed = L"Volume label read/write compare failed\n";
inline constexpr const wchar_t* kLabelDone = L"Write volume label done\n";
// No arguments, matching the Windows text.
inline constexpr const wchar_t* kFormatDone = L"Write data (done)\n";
#endif

// The drive format.
#if defined(_WIN32)
inline constexpr const wchar_t* kDriveWipeFailed = L"清除文件系统失败\n";
// A wide string naming the request, then the physical drive number and the error code, both int.
inline constexpr const wchar_t* kDriveRequestFailed = L"DeviceIoControl函数%ls操作码失败，aPhysicalDriveNum = %d，WinErrCode = %d\n";
// The physical drive number and an error code, both int.
inline constexpr const wchar_t* kDriveCreatePartitionFailed = L"CreatePartion函数失败，aPhysicalDriveNum = %d，WinErrCode = %d\n";
inline constexpr const wchar_t* kDriveLetterFailed = L"GetDriveLetter函数失败，aPhysicalDriveNum = %d，WinErrCode = %d\n";
// A wide string naming the request, then the drive letter as a wide character, then an int error
// code.
inline constexpr const wchar_t* kDriveVolumeRequestFailed = L"%ls函数失败，aDiskLetter = %lc，WinErrCode = %d\n";
inline constexpr const wchar_t* kDriveFormatRoutineFailed = L"FormatExCallback函数，WinErrCode = %d\n";
// The error code and the retry count, both int, so repeated attempts appear one per line.
inline constexpr const wchar_t* kDriveFormatRun = L"formatEx函数失败，WinErrCode = %d, Retry = %d\n";
inline constexpr const wchar_t* kDriveFsNameFailed = L"GetVolumeInformation函数失败，WinErrCode = %d, Retry = %d\n";
// One wide string, the file system name that was read back.
inline constexpr const wchar_t* kDriveFsName = L"fileSysName = %ls\n";
#else
inline constexpr const wchar_t* kDriveWipeFailed = L"Clear file system failed\n";
// A wide string, then two ints, the same order as the Windows text.
inline constexpr const wchar_t* kDriveRequestFailed = L"Request %ls failed, aPhysicalDriveNum = %d, ErrCode = %d\n";
inline constexpr const wchar_t* kDriveCreatePartitionFailed = L"CreatePartion failed, aPhysicalDriveNum = %d, ErrCode = %d\n";
inline constexpr const wchar_t* kDriveLetterFailed = L"GetDriveLetter failed, aPhysicalDriveNum = %d, ErrCode = %d\n";
// A wide string, a wide-character letter and an int, as on Windows.
inline constexpr const wchar_t* kDriveVolumeRequestFailed = L"%ls failed, aDiskLetter = %lc, ErrCode = %d\n";
inline constexpr const wchar_t* kDriveFormatRoutineFailed = L"Format routine reported failure, ErrCode = %d\n";
// The error code and the retry count, both int.
inline constexpr const wchar_t* kDriveFormatRun = L"Format run, ErrCode = %d, Retry = %d\n";
inline constexpr const wchar_t* kDriveFsNameFailed = L"Read file system name failed, ErrCode = %d, Retry = %d\n";
// One wide string, the file system name.
inline constexpr const wchar_t* kDriveFsName = L"fileSysName = %ls\n";
#endif
// What a format tool wrote when its run failed (Linux and the emulator run one).
inline constexpr const wchar_t* kDriveFormatToolSaid = L"%ls said: %ls\n";

}  // namespace ardeno::logtext
