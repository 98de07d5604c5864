// Starting programs on Windows: CreateProcess, and shell execution with the "runas" verb.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>

#include "Platform.h"
#include "Process/Process.h"

namespace plat::process {
namespace {

// Waits for a started process, reads its exit code and closes its handle.
void Finish(HANDLE process, Outcome& outcome) {
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
    outcome.systemError = GetLastError();
  } else {
    DWORD code = 0;
    if (GetExitCodeProcess(process, &code)) {
      outcome.exitCodeKnown = true;
      outcome.exitCode = code;
    } else {
      outcome.systemError = GetLastError();
    }
  }
  CloseHandle(process);
}

// A handle closed when it goes.
struct OwnedHandle {
  HANDLE h = nullptr;
  OwnedHandle() = default;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Close(); }
  void Close() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// Keeps the last kOutputKept bytes that arrive on `pipe` until its writers are gone.
void Collect(HANDLE pipe, std::string& output) {
  char buffer[1024];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    output.append(buffer, n);
    if (output.size() > kOutputKept) output.erase(0, output.size() - kOutputKept);
  }
}

// Starts a command line and waits for it. output: standard input is the null device and both
// output streams are collected there.
Outcome Create(const std::wstring& commandLine, bool hidden, std::string* output = nullptr) {
  Outcome outcome;
  if (commandLine.empty()) {
    outcome.systemError = kErrInvalidParam;
    return outcome;
  }
  std::wstring buffer = commandLine;  // CreateProcessW may write into its command line
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (hidden) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  OwnedHandle readEnd, writeEnd, nullInput;
  if (output != nullptr) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&readEnd.h, &writeEnd.h, &inherit, 0) ||
        !SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0)) {
      outcome.systemError = GetLastError();
      return outcome;
    }
    nullInput.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr);
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = nullInput.h;
    startup.hStdOutput = writeEnd.h;
    startup.hStdError = writeEnd.h;
  }
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, output != nullptr ? TRUE : FALSE,
                      hidden || output != nullptr ? CREATE_NO_WINDOW : 0, nullptr, nullptr, &startup, &info)) {
    outcome.systemError = GetLastError();
    return outcome;
  }
  outcome.started = true;
  CloseHandle(info.hThread);
  if (output != nullptr) {
    writeEnd.Close();  // the program holds the only writer now, so the reads end when it does
    output->clear();
    Collect(readEnd.h, *output);
  }
  Finish(info.hProcess, outcome);
  return outcome;
}

std::wstring WordsLine(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> words;
  words.reserve(arguments.size() + 1);
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  return JoinCommandLine(words);
}

}  // namespace

std::wstring InterpreterCommandLine(std::wstring_view command) {
  wchar_t folder[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  std::wstring line(folder, n < MAX_PATH ? n : 0);
  line += L"\\cmd.exe /c ";
  line += command;
  return line;
}

Outcome RunCommandLine(const std::wstring& commandLine) { return Create(commandLine, true); }

Outcome Run(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  return Create(WordsLine(program, arguments), false);
}

Outcome Run(const std::wstring& program, const std::vector<std::wstring>& arguments, std::string& output) {
  return Create(WordsLine(program, arguments), false, &output);
}

Outcome Start(const std::wstring& program) {
  Outcome outcome;
  std::wstring line = StartCommandLine(program);  // CreateProcessW may write into it
  if (line.empty()) {
    outcome.systemError = kErrInvalidParam;
    return outcome;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    outcome.systemError = GetLastError();
    return outcome;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  outcome.started = true;
  return outcome;
}

Outcome RunElevated(const std::wstring& file, const std::wstring& parameters, int show) {
  Outcome outcome;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = show;
  if (!ShellExecuteExW(&info)) {
    outcome.systemError = GetLastError();  // ERROR_CANCELLED when the prompt was refused
    return outcome;
  }
  outcome.started = true;
  if (info.hProcess == nullptr) return outcome;  // handed to a running program: no exit code
  Finish(info.hProcess, outcome);
  return outcome;
}

bool IsElevated() {
  // Against the emulator a test decides the answer (Wine's token answer is not what a user's
  // Windows gives); a real disk always asks the process token.
  if (std::getenv("ZARNET_EMULATOR") != nullptr) {
    if (const char* forced = std::getenv("ZARNET_TEST_ELEVATED"); forced != nullptr) {
      if (forced[0] == '1' && forced[1] == '\0') return true;
      if (forced[0] == '0' && forced[1] == '\0') return false;
    }
  }
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

}  // namespace plat::process
