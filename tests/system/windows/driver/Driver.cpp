// zarnet-win-driver: drives the windows of other Windows programs for the system tests.
//
// It stays running and reads one command a line on standard input (UTF-8, fields separated by
// tabs; "\t", "\n" and "\\" escape a tab, a line break and a backslash inside a field) and
// answers each with one JSON line on standard output: {"ok":true,...} or {"ok":false,"error":..}.
// Windows are named by their handle as a decimal number, controls by their number within a
// window ("-" for the window itself). Clicks, mouse and keys are posted, not sent, so that a
// handler that opens a modal box does not hold the driver.
//
//   wait TITLE MS              a visible top-level window with this title     -> hwnd
//   windows                    every top-level window: hwnd, class, title, visible, enabled, pid, exe
//   children HWND              its controls: id, hwnd, class, text, visible, enabled
//   owner-of ID                visible top-level windows holding a control with this number -> hwnds
//   state HWND ID              class, text, visible, enabled, checked, window rectangle, client size
//   text HWND ID / settext HWND ID TEXT
//   click HWND ID              BM_CLICK
//   command HWND ID            WM_COMMAND (ID, BN_CLICKED) to the window itself
//   mouse HWND ID KIND X Y     KIND: down, up, move, dbl (left button), at client coordinates
//   key HWND ID VK [down|up|both]    WM_KEYDOWN / WM_KEYUP with a virtual key
//   chars HWND ID TEXT         WM_CHAR for every UTF-16 unit of TEXT
//   items HWND ID              a list box's or combo box's rows and its selected index
//   select HWND ID INDEX       selects a row of a list box or combo box and tells its window so
//   focus HWND ID              gives the control the keyboard focus (in its own thread)
//   boxes                      every visible message box (#32770 with a static 0xFFFF): hwnd, caption, text, buttons
//   answer HWND CODE           WM_COMMAND CODE (1 = OK, 2 = Cancel, 6 = Yes, 7 = No) to a dialog
//   close HWND                 WM_CLOSE
//   send HWND ID MSG W L       any message with number parameters, sent (at most 5 s)  -> result
//   processes                  running processes: pid, exe
//   temp                       this user's temporary folder as the system reports it
//   quit
#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// A JSON string literal of UTF-8 text.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Quote(const std::wstring& text) { return Quote(Utf8(text)); }
std::string Bool(bool value) { return value ? "true" : "false"; }
std::string Number(long long value) { return std::to_string(value); }
std::string Handle(HWND window) { return Number(static_cast<long long>(reinterpret_cast<uintptr_t>(window))); }

// Splits a command line at tabs and undoes the escapes.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  return fields;
}

class Failed {
 public:
  explicit Failed(std::string why) : why_(std::move(why)) {}
  const std::string& why() const { return why_; }

 private:
  std::string why_;
};

long long ToNumber(const std::string& text) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || end == nullptr || *end != '\0') throw Failed("not a number: " + text);
  return value;
}

HWND ToWindow(const std::string& text) {
  const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(ToNumber(text)));
  if (!IsWindow(window)) throw Failed("no such window: " + text);
  return window;
}

// The window named by HWND and ID ("-": the window itself).
HWND Target(const std::vector<std::string>& f, size_t at) {
  if (f.size() < at + 2) throw Failed("missing window or control");
  const HWND window = ToWindow(f[at]);
  if (f[at + 1] == "-") return window;
  const HWND control = GetDlgItem(window, static_cast<int>(ToNumber(f[at + 1])));
  if (control == nullptr) throw Failed("no control " + f[at + 1] + " in window " + f[at]);
  return control;
}

const std::string& Field(const std::vector<std::string>& f, size_t at) {
  if (f.size() <= at) throw Failed("missing argument " + std::to_string(at));
  return f[at];
}

std::wstring TextOf(HWND window) {
  // A bounded read: WM_GETTEXT with a timeout, so a hung window cannot hold the driver.
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return {};
  if (length > 65536) length = 65536;
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, 2000, &copied)) {
    return {};
  }
  text.resize(copied < text.size() ? static_cast<size_t>(copied) : 0);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 255);
  return name;
}

std::wstring ExeOf(DWORD pid) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return {};
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::wstring exe;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) {
      exe = entry.szExeFile;
      break;
    }
  }
  CloseHandle(snapshot);
  return exe;
}

std::vector<HWND> TopLevel() {
  std::vector<HWND> found;
  EnumWindows(
      [](HWND window, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(
      parent,
      [](HWND window, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string Rect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  RECT c{};
  GetClientRect(window, &c);
  return "\"rect\":[" + Number(r.left) + "," + Number(r.top) + "," + Number(r.right) + "," + Number(r.bottom) +
         "],\"client\":[" + Number(c.right) + "," + Number(c.bottom) + "]";
}

std::string Describe(HWND window, bool withExe) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return "{\"hwnd\":" + Handle(window) + ",\"id\":" + Number(GetDlgCtrlID(window)) + ",\"class\":" +
         Quote(ClassOf(window)) + ",\"text\":" + Quote(TextOf(window)) + ",\"visible\":" +
         Bool(IsWindowVisible(window)) + ",\"enabled\":" + Bool(IsWindowEnabled(window)) + ",\"pid\":" +
         Number(pid) + (withExe ? ",\"exe\":" + Quote(ExeOf(pid)) : std::string()) + "," + Rect(window) + "}";
}

std::string List(const std::vector<HWND>& windows, bool withExe) {
  std::string out = "[";
  for (const HWND w : windows) {
    if (out.size() > 1) out += ',';
    out += Describe(w, withExe);
  }
  return out + "]";
}

bool IsMessageBox(HWND window) {
  return IsWindowVisible(window) && ClassOf(window) == L"#32770" && GetDlgItem(window, 0xFFFF) != nullptr;
}

std::string DescribeBox(HWND box) {
  std::string buttons = "[";
  for (const HWND child : Children(box)) {
    if (ClassOf(child) == L"Button") {
      if (buttons.size() > 1) buttons += ',';
      buttons += "{\"id\":" + Number(GetDlgCtrlID(child)) + ",\"text\":" + Quote(TextOf(child)) + "}";
    }
  }
  buttons += "]";
  DWORD pid = 0;
  GetWindowThreadProcessId(box, &pid);
  return "{\"hwnd\":" + Handle(box) + ",\"caption\":" + Quote(TextOf(box)) + ",\"text\":" +
         Quote(TextOf(GetDlgItem(box, 0xFFFF))) + ",\"buttons\":" + buttons + ",\"pid\":" + Number(pid) + "}";
}

void Post(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (!PostMessageW(window, message, w, l)) throw Failed("PostMessage failed: " + Number(GetLastError()));
}

// What a click on the window's button `id` tells the window (a dialog's or a message box's).
std::string PostClicked(const std::vector<std::string>& f) {
  const HWND window = ToWindow(Field(f, 1));
  const int id = static_cast<int>(ToNumber(Field(f, 2)));
  Post(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
  return "\"posted\":true";
}

LPARAM Point(const std::vector<std::string>& f, size_t at) {
  const long long x = ToNumber(Field(f, at));
  const long long y = ToNumber(Field(f, at + 1));
  return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
}

std::string Run(const std::vector<std::string>& f) {
  const std::string& command = f[0];
  if (command == "wait") {
    const std::wstring title = Wide(Field(f, 1));
    const DWORD limit = static_cast<DWORD>(ToNumber(Field(f, 2)));
    const DWORD start = GetTickCount();
    for (;;) {
      for (const HWND w : TopLevel()) {
        if (IsWindowVisible(w) && TextOf(w) == title) return "\"hwnd\":" + Handle(w);
      }
      if (GetTickCount() - start >= limit) throw Failed("no window titled " + Field(f, 1));
      Sleep(100);
    }
  }
  if (command == "windows") return "\"windows\":" + List(TopLevel(), true);
  if (command == "children") return "\"children\":" + List(Children(ToWindow(Field(f, 1))), false);
  if (command == "owner-of") {
    const int id = static_cast<int>(ToNumber(Field(f, 1)));
    std::vector<HWND> owners;
    for (const HWND w : TopLevel()) {
      if (IsWindowVisible(w) && GetDlgItem(w, id) != nullptr) owners.push_back(w);
    }
    return "\"windows\":" + List(owners, true);
  }
  if (command == "state") {
    const HWND target = Target(f, 1);
    const LRESULT checked = SendMessageW(target, BM_GETCHECK, 0, 0);
    return "\"state\":" + Describe(target, false) + ",\"checked\":" + Number(checked);
  }
  if (command == "text") return "\"text\":" + Quote(TextOf(Target(f, 1)));
  if (command == "settext") {
    const std::wstring text = Wide(Field(f, 3));
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(Target(f, 1), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                             5000, &result)) {
      throw Failed("WM_SETTEXT timed out");
    }
    return "\"set\":" + Bool(result != 0);
  }
  if (command == "click") {
    Post(Target(f, 1), BM_CLICK, 0, 0);
    return "\"posted\":true";
  }
  if (command == "command") return PostClicked(f);
  if (command == "mouse") {
    const HWND target = Target(f, 1);
    const std::string& kind = Field(f, 3);
    const LPARAM at = Point(f, 4);
    if (kind == "down") {
      Post(target, WM_LBUTTONDOWN, MK_LBUTTON, at);
    } else if (kind == "up") {
      Post(target, WM_LBUTTONUP, 0, at);
    } else if (kind == "move") {
      Post(target, WM_MOUSEMOVE, 0, at);
    } else if (kind == "dbl") {
      Post(target, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    } else {
      throw Failed("mouse: down, up, move or dbl");
    }
    return "\"posted\":true";
  }
  if (command == "key") {
    const HWND target = Target(f, 1);
    const WPARAM key = static_cast<WPARAM>(ToNumber(Field(f, 3)));
    const std::string how = f.size() > 4 ? f[4] : "both";
    const UINT scan = MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
    if (how == "down" || how == "both") Post(target, WM_KEYDOWN, key, 1 | (static_cast<LPARAM>(scan) << 16));
    if (how == "up" || how == "both") {
      Post(target, WM_KEYUP, key, 1 | (static_cast<LPARAM>(scan) << 16) | (3LL << 30));
    }
    return "\"posted\":true";
  }
  if (command == "chars") {
    const HWND target = Target(f, 1);
    for (const wchar_t c : Wide(Field(f, 3))) Post(target, WM_CHAR, static_cast<WPARAM>(c), 1);
    return "\"posted\":true";
  }
  if (command == "items") {
    const HWND target = Target(f, 1);
    const bool combo = ClassOf(target) == L"ComboBox";
    const UINT count = combo ? CB_GETCOUNT : LB_GETCOUNT;
    const UINT length = combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN;
    const UINT get = combo ? CB_GETLBTEXT : LB_GETTEXT;
    const LRESULT rows = SendMessageW(target, count, 0, 0);
    if (rows < 0) throw Failed("not a list");
    std::string out = "[";
    for (LRESULT i = 0; i < rows; ++i) {
      const LRESULT size = SendMessageW(target, length, static_cast<WPARAM>(i), 0);
      std::wstring row(size > 0 && size < 65536 ? static_cast<size_t>(size) + 1 : 1, L'\0');
      const LRESULT got = size > 0 && size < 65536
                              ? SendMessageW(target, get, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(row.data()))
                              : 0;
      row.resize(got > 0 ? static_cast<size_t>(got) : 0);
      if (out.size() > 1) out += ',';
      out += Quote(row);
    }
    const LRESULT selected = SendMessageW(target, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
    return "\"items\":" + out + "],\"selected\":" + Number(selected);
  }
  if (command == "select") {
    const HWND target = Target(f, 1);
    const WPARAM index = static_cast<WPARAM>(ToNumber(Field(f, 3)));
    const bool combo = ClassOf(target) == L"ComboBox";
    if (SendMessageW(target, combo ? CB_SETCURSEL : LB_SETCURSEL, index, 0) < 0) throw Failed("no such row");
    const WORD code = combo ? CBN_SELCHANGE : LBN_SELCHANGE;
    Post(GetParent(target), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(target), code), reinterpret_cast<LPARAM>(target));
    return "\"posted\":true";
  }
  if (command == "focus") {
    const HWND target = Target(f, 1);
    // SetFocus works within the calling thread's input state: join the target thread's for it.
    const DWORD theirs = GetWindowThreadProcessId(target, nullptr);
    const DWORD ours = GetCurrentThreadId();
    AttachThreadInput(ours, theirs, TRUE);
    const HWND before = SetFocus(target);
    const bool focused = GetFocus() == target;
    AttachThreadInput(ours, theirs, FALSE);
    return "\"focused\":" + Bool(focused) + ",\"before\":" + Handle(before);
  }
  if (command == "boxes") {
    std::string out = "[";
    for (const HWND w : TopLevel()) {
      if (!IsMessageBox(w)) continue;
      if (out.size() > 1) out += ',';
      out += DescribeBox(w);
    }
    return "\"boxes\":" + out + "]";
  }
  if (command == "answer") return PostClicked(f);
  if (command == "send") {
    const HWND target = Target(f, 1);
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(target, static_cast<UINT>(ToNumber(Field(f, 3))), static_cast<WPARAM>(ToNumber(Field(f, 4))),
                             static_cast<LPARAM>(ToNumber(Field(f, 5))), SMTO_ABORTIFHUNG, 5000, &result)) {
      throw Failed("the message was not handled within 5 s");
    }
    return "\"result\":" + Number(static_cast<long long>(result));
  }
  if (command == "close") {
    Post(ToWindow(Field(f, 1)), WM_CLOSE, 0, 0);
    return "\"posted\":true";
  }
  if (command == "processes") {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) throw Failed("no process snapshot");
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::string out = "[";
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      if (out.size() > 1) out += ',';
      out += "{\"pid\":" + Number(entry.th32ProcessID) + ",\"exe\":" + Quote(std::wstring(entry.szExeFile)) + "}";
    }
    CloseHandle(snapshot);
    return "\"processes\":" + out + "]";
  }
  if (command == "temp") {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    if (length == 0 || length > MAX_PATH) throw Failed("GetTempPath failed");
    return "\"path\":" + Quote(std::wstring(path, length));
  }
  throw Failed("unknown command: " + command);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  std::puts("{\"ok\":true,\"ready\":true}");
  std::fflush(stdout);
  while (std::getline(std::cin, line)) {
    const std::vector<std::string> fields = Fields(line);
    if (fields[0].empty()) continue;
    if (fields[0] == "quit") break;
    std::string answer;
    try {
      const std::string result = Run(fields);
      answer = "{\"ok\":true" + (result.empty() ? std::string() : "," + result) + "}";
    } catch (const Failed& failure) {
      answer = "{\"ok\":false,\"error\":" + Quote(failure.why()) + "}";
    }
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  return 0;
}
