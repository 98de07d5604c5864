/*
 * Maps result codes to text, makes seeds, tests strings for hex or ASCII content, trims wide
 * strings to a byte limit, and reads and sets bit flags. Every lookup goes through Find, which
 * scans kErrTable in order. It returns null both for unknown codes and for codes whose text is
 * null in this build, so such codes read as unknown. The seed counter is state shared across the
 * process: it is set once from the clock and then stepped atomically.
 */
#include "Func/MyFunc.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

#include "Platform.h"

namespace {

struct ErrEntry {
  unsigned code;
  const wchar_t* windowsText;  // null where the Windows build has no entry
  const char* otherText;       // null where the other builds have no entry
};

// In the order they are searched.
constexpr ErrEntry kErrTable[] = {
    {0, L"操作成功", "SUCCESS"},
    {1, L"未知错误", "Unknown error"},
    {2, L"操作超时", "Time out"},
    {3, L"路径不存在", "Path not exist"},
    {4, L"路径已存在", "Path exist already"},
    {5, L"无效数据", "Invalid data"},
    {6, L"拒绝访问", "Access denied"},
    {7, L"没有足够的空间", "No enough space"},
    {8, L"获取容量失败", "Get capacity failed"},
    {9, L"设置容量失败", "Set capacity failed"},
    {10, L"等待完成", "Wait for completion"},
    {11, L"不支持该操作", "Not supported"},
    {12, L"参数错误", "Bad param"},
    {13, L"服务未启动", "No service"},
    {14, L"未初始化", "No init"},
    {15, L"校验失败", "Check failed"},
    {100, L"打开文件失败", "Open fail failed"},
    {101, L"关闭文件失败", "Close file failed"},
    {102, L"读取文件失败", "Read file failed"},
    {103, L"写文件失败", "Write file failed"},
    {104, L"删除文件失败", "Remove file failed"},
    {105, L"复制文件失败", "copy file failed"},
    {106, L"获取文件大小失败", "Get file size failed"},
    {107, L"设置文件大小失败", "Set file size failed"},
    {108, L"获取文件信息失败", "Get file info failed"},
    {109, L"设置文件信息失败", "Set file info failed"},
    {111, L"文件不存在", nullptr},
    {200, L"加载配置信息失败", "Load configure failed"},
    {201, L"保存配置信息失败", "Save configure failed"},
    {202, nullptr, "Set configure failed"},
    {300, L"打开设备失败", "Open device failed"},
    {301, L"关闭设备失败", "Close device failed"},
    {302, L"读取设备失败", "Read device failed"},
    {303, L"写设备失败", "Write device failed"},
    {304, L"复位设备失败", "Reset device failed"},
    {305, L"擦除设备失败", nullptr},
    {307, L"获取设备信息失败", "Get device info failed"},
    {308, L"设置设备信息失败", "Set device info failed"},
    {309, L"设备不存在", nullptr},
    {400, L"登录失败", "Login failed"},
    {500, L"发送数据失败", "Send data failed"},
    {501, L"接收数据失败", "Receive data failed"},
    {502, L"验证校验和失败", "Check sum failed"},
    {503, L"无效请求", "Invalid request"},
    {504, L"无效令牌", "Invalid token"},
    {505, L"连接数据库失败", "Connect DB failed"},
    {506, L"数据库操作异常", "DB exception"},
    {507, L"记录已存在", "Record exists already"},
    {508, L"记录不存在", "Record not exist"},
    {1000, L"发送SCSI命令失败", "Send SCSI failed"},
    {1002, L"锁定PD盘失败", "Lock PD failed"},
    {1003, L"解锁PD盘失败", "Unlock PD failed"},
    {1004, L"切盘失败", "Switch disk failed"},
    {1005, L"转换盘符失败", "Change device failed"},
    {1006, L"格式化失败", "Format failed"},
    {2000, L"初始化固件区域失败", "Init FMW area failed"},
    {2001, L"写Firmware KEY失败", "Write firmware KEY failed"},
    {2002, L"读Firmware KEY失败", "Read firmware KEY failed"},
    {2003, L"写Data KEY失败", "Write data KEY failed"},
    {2004, L"构建OTP失败", "Construct OTP failed"},
    {2005, L"写Firmware失败", "Write firmware failed"},
    {2006, L"写Config区失败", "Write configure area failed"},
    {2007, L"读Config区失败", nullptr},
    {2008, L"FW版本不支持", nullptr},
};

#if defined(_WIN32)
constexpr bool kWindowsTexts = true;
#else
constexpr bool kWindowsTexts = false;
#endif

// This build's text for a code, or null.
const ErrEntry* Find(unsigned code) {
  // The first entry with the code decides. A null text for this build counts as not found, so code
  // 111 has no text on non-Windows builds and code 202 has none on Windows.
  for (const auto& e : kErrTable) {
    if (e.code == code) {
      if (kWindowsTexts ? e.windowsText == nullptr : e.otherText == nullptr) return nullptr;
      return &e;
    }
  }
  return nullptr;
}

bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::atomic<unsigned> g_seedCounter{0};
std::once_flag g_seedOnce;

}  // namespace

int MyErrCodeToString(unsigned code, std::wstring& text) {
  const ErrEntry* e = Find(code);
  if (e == nullptr) {
    // Unknown codes still fill text but return 0, so callers can tell a table hit (1) from the
    // fallback.
    text = kWindowsTexts ? L"未知错误" : L"Unknown error";
    return 0;
  }
  // On non-Windows builds the table texts are UTF-8 byte strings, converted to wide here.
  text = kWindowsTexts ? std::wstring(e->windowsText) : plat::Utf8ToWide(e->otherText);
  return 1;
}

#if !defined(_WIN32)
// text must point to at least 32 writable bytes. The fallback is copied first, then at most 31
// characters of the table text, with a zero forced at index 31. A null pointer returns 0 without
// writing, and a miss keeps the fallback and returns 0.
int MyErrCodeToString(unsigned code, char*& text) {
  if (text == nullptr) return 0;
  std::strcpy(text, "Unknown error");
  const ErrEntry* e = Find(code);
  if (e == nullptr) return 0;
  std::strncpy(text, e->otherText, 31);
  text[31] = '\0';
  return 1;
}
#endif

// Gives the fallback text for unknown codes, since the lookup's result flag is ignored.
std::string MyErrCodeToUtf8(unsigned code) {
  std::wstring text;
  MyErrCodeToString(code, text);
  return plat::WideToUtf8(text);
}

unsigned MyGetRandSeed() {
  // The first call seeds the counter from time(nullptr) exactly once, even across threads, and
  // fetch_add gives every call a distinct value. Example: seeded with S, Windows builds return
  // S+1, S+2, and so on, while other builds return S, S+1, and so on.
  std::call_once(g_seedOnce, [] { g_seedCounter.store(static_cast<unsigned>(std::time(nullptr))); });
#if defined(_WIN32)
  return g_seedCounter.fetch_add(1) + 1;  // the value after the increment
#else
  return g_seedCounter.fetch_add(1);  // the value before it
#endif
}

// An empty string counts as hex and returns 1; null returns 0.
int MyIsHexStrA(const char* s) {
  if (s == nullptr) return 0;
  for (; *s != '\0'; ++s) {
    if (!IsHexDigit(static_cast<unsigned char>(*s))) return 0;
  }
  return 1;
}

int MyIsHexStrW(const wchar_t* s) {
  if (s == nullptr) return 0;
  // The test runs on the bytes produced by plat::WideToAnsi, not on the wide characters
  // themselves.
  return MyIsHexStrA(plat::WideToAnsi(s).c_str());
}

int MyIsAsciiStrA(const char* s) {
  if (s == nullptr) return 0;
  for (; *s != '\0'; ++s) {
    // Any byte with the top bit set fails, so every multibyte character fails.
    if ((static_cast<unsigned char>(*s) & 0x80) != 0) return 0;
  }
  return 1;
}

int MyIsAsciiStrW(const wchar_t* s) {
  if (s == nullptr) return 0;
  return MyIsAsciiStrA(plat::WideToAnsi(s).c_str());
}

int MyIs64BitOS() { return plat::Is64BitOS() ? 1 : 0; }

// Drops characters from the end one at a time, reconverting each time, until the ANSI form fits.
// Example: with aMaxBytes 3, "abcd" becomes "abc". With 0, any non-empty string ends empty. Always
// returns 1.
int InterceptCstringALength(std::wstring src, std::wstring& dst, unsigned aMaxBytes) {
  while (!src.empty() && plat::WideToAnsi(src).size() > aMaxBytes) src.pop_back();
  dst = src;
  return 1;
}

// Returns the masked bits themselves, not 0 or 1.
unsigned MyGetFlag(unsigned flags, unsigned mask) { return flags & mask; }

// value is ORed in without masking, so its bits outside mask are set too. Example: flags 1010,
// mask 0011 and value 0101 give 1101.
void MySetFlag(unsigned& flags, unsigned mask, unsigned value) { flags = (flags & ~mask) | value; }
