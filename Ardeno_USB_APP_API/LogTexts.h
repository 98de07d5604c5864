// The device library's log texts. The Windows build writes the Chinese texts, the other builds
// the English ones; the events are the same.
#pragma once

namespace ardeno::logtext {

#if defined(_WIN32)
inline constexpr const wchar_t* kBadParam = L"参数错误\n";
inline constexpr const wchar_t* kReadErrorHandle = L"读取错误码=%d，aHandle = %d\n";
inline constexpr const wchar_t* kReadErrorLetter = L"读取错误码=%d，aDiskLetter = %lc\n";
inline constexpr const wchar_t* kScsiNotSupported = L"SCSI 命令不支持\n";
inline constexpr const wchar_t* kOpenFailed = L"CreateFile函数失败，aDevDesc = %ls，WinErrCode = %d\n";
inline constexpr const wchar_t* kInfoMismatch = L"获取信息不匹配\n";
#else
inline constexpr const wchar_t* kBadParam = L"Parameter error\n";
inline constexpr const wchar_t* kReadErrorHandle = L"Read error code=%d, aHandle = %d\n";
inline constexpr const wchar_t* kReadErrorLetter = L"Read error code=%d, aDiskLetter = %lc\n";
inline constexpr const wchar_t* kScsiNotSupported = L"Not support SCSI command\n";
inline constexpr const wchar_t* kOpenFailed = L"Open device error,aDevDesc = %ls,ErrCode = %d\n";
inline constexpr const wchar_t* kInfoMismatch = L"Inquiry info error\n";
#endif

}  // namespace ardeno::logtext
