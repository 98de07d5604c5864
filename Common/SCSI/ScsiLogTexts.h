// The SCSI senders' log texts. The Windows build writes the Chinese texts, the other builds the
// English ones; the events are the same.
#pragma once

namespace scsitext {

#if defined(_WIN32)
inline constexpr const wchar_t* kOpenLetterFailed = L"CreateFile函数失败，aDiskLetter = %lc，WinErrCode = %d\n";
inline constexpr const wchar_t* kOpenIndexFailed = L"CreateFile函数失败，aPhyDevIndex = %d，WinErrCode = %d\n";
inline constexpr const wchar_t* kOpenPathFailed = L"CreateFile函数失败，aDevDesc = %ls，WinErrCode = %d\n";
inline constexpr const wchar_t* kOpenDriveFailed = L"CreateFile函数失败，PHYSICALDRIVE = %d，WinErrCode = %d\n";
inline constexpr const wchar_t* kFileTransferFailed = L"ReadFile函数失败，WinErrCode = %d\n";
#else
inline constexpr const wchar_t* kOpenLetterFailed = L"Open device failed, aDiskLetter = %lc, ErrCode = %d\n";
inline constexpr const wchar_t* kOpenIndexFailed = L"Open device failed, aPhyDevIndex = %d, ErrCode = %d\n";
inline constexpr const wchar_t* kOpenPathFailed = L"Open device failed, aDevDesc = %ls, ErrCode = %d\n";
inline constexpr const wchar_t* kOpenDriveFailed = L"Open device failed, PHYSICALDRIVE = %d, ErrCode = %d\n";
inline constexpr const wchar_t* kFileTransferFailed = L"Read or write file failed, ErrCode = %d\n";
#endif

}  // namespace scsitext
