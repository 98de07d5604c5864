// The device library's log texts. The Windows build writes the Chinese texts, the other builds
// the English ones; the events are the same.
#pragma once

namespace ardeno::logtext {

#if defined(_WIN32)
inline constexpr const wchar_t* kBadParam = L"参数错误\n";
inline constexpr const wchar_t* kReadErrorHandle = L"读取错误码=%d，aHandle = %d\n";
inline constexpr const wchar_t* kReadErrorLetter = L"读取错误码=%d，aDiskLetter = %lc\n";
inline constexpr const wchar_t* kReadErrorPhysical = L"读取错误码=%d，aPhyDevIndex = %d\n";
inline constexpr const wchar_t* kScsiNotSupported = L"SCSI 命令不支持\n";
inline constexpr const wchar_t* kOpenFailed = L"CreateFile函数失败，aDevDesc = %ls，WinErrCode = %d\n";
inline constexpr const wchar_t* kInfoMismatch = L"获取信息不匹配\n";
inline constexpr const wchar_t* kLockStatusHandle = L"Data[0] = %d, Data[1] = %d ，aHandle = %d\n";
inline constexpr const wchar_t* kLockStatusLetter = L"Data[0] = %d, Data[1] = %d ，aDiskLetter = %lc\n";
inline constexpr const wchar_t* kBadParam2 = L"参数错误2\n";
inline constexpr const wchar_t* kRomRefused = L"SCSI 命令不支持(retValue = %d)\n";
inline constexpr const wchar_t* kRomNotEligible = L"由RAM进入ROMfwStatus=%d\n";
inline constexpr const wchar_t* kBlockByte = L"cbd[%x]=%x\n";
inline constexpr const wchar_t* kPsnReadFailedHandle = L"获取PSN失败，aHandle = %d\n";
inline constexpr const wchar_t* kPsnReadFailedLetter = L"获取PSN失败，aDiskLetter = %lc\n";
inline constexpr const wchar_t* kPsnLengthHandle = L"PSN长度不符合协议，aHandle = %d\n";
inline constexpr const wchar_t* kPsnLengthLetter = L"PSN长度不符合协议，aDiskLetter = %lc\n";
#else
inline constexpr const wchar_t* kBadParam = L"Parameter error\n";
inline constexpr const wchar_t* kReadErrorHandle = L"Read error code=%d, aHandle = %d\n";
inline constexpr const wchar_t* kReadErrorLetter = L"Read error code=%d, aDiskLetter = %lc\n";
inline constexpr const wchar_t* kReadErrorPhysical = L"Read error code=%d, aPhyDevIndex = %d\n";
inline constexpr const wchar_t* kScsiNotSupported = L"Not support SCSI command\n";
inline constexpr const wchar_t* kOpenFailed = L"Open device error,aDevDesc = %ls,ErrCode = %d\n";
inline constexpr const wchar_t* kInfoMismatch = L"Inquiry info error\n";
inline constexpr const wchar_t* kLockStatusHandle = L"Data[0] = %d, Data[1] = %d, aHandle = %d\n";
inline constexpr const wchar_t* kLockStatusLetter = L"Data[0] = %d, Data[1] = %d, aDiskLetter = %lc\n";
inline constexpr const wchar_t* kBadParam2 = L"Parameter error 2\n";
inline constexpr const wchar_t* kRomRefused = L"Not support SCSI command, (retValue = %d)\n";
inline constexpr const wchar_t* kRomNotEligible = L"Ram come into ROM fwstatus=%d\n";
inline constexpr const wchar_t* kBlockByte = L"cbd[%x]=%x\n";
inline constexpr const wchar_t* kPsnReadFailedHandle = L"Get PSN failed, aHandle = %d\n";
inline constexpr const wchar_t* kPsnReadFailedLetter = L"Get PSN failed, aDiskLetter = %lc\n";
inline constexpr const wchar_t* kPsnLengthHandle = L"PSN length does not match the protocol, aHandle = %d\n";
inline constexpr const wchar_t* kPsnLengthLetter = L"PSN length does not match the protocol, aDiskLetter = %lc\n";
#endif

}  // namespace ardeno::logtext
