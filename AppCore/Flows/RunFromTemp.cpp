/*
 * Decides at startup whether the program is already running from its temporary folder. If it is
 * not, it finds the one matching CD-ROM drive, copies the companion files from that drive's
 * Windows folder into the temporary folder and starts the first of them. RunFromTempSetup carries
 * the two folders plus two callables, one for the CD folder and one for the process start;
 * SystemRunFromTempSetup fills these from the platform. The temporary folder must exist before the
 * copy, and every file must be copied before anything is started.
 */
#include "Flows/RunFromTemp.h"

#include <system_error>

#include "Ardeno_USB_APP_API.h"
#include "Files/FileCopy.h"
#include "Locale/Locale.h"
#include "Log/MyLog.h"
#include "Platform.h"

namespace appcore {
namespace {

constexpr const char* kCopyTag = "CKeltraApp::CopyExeFromCDToTmpPathAndExec";
constexpr unsigned kCdRomDrive = 5;       // drive type: CD-ROM
constexpr unsigned kProductSelector = 88;  // the disk's product families

// CreateTmpPath, the startup check and the copy all build the folder here, so they always agree on
// its path.
std::filesystem::path TmpPath(const std::filesystem::path& tempFolder) {
  return tempFolder / std::wstring(kTmpFolderName);
}

bool IsDirectory(const std::filesystem::path& path) {
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool MakeDirectory(const std::filesystem::path& path) {
  std::error_code ec;
  // create_directory returns false when the folder already exists, so the IsDirectory fallback
  // counts an existing folder as success.
  return std::filesystem::create_directory(path, ec) || IsDirectory(path);
}

void LogCopyFailure(const plat::files::CopyResult& copied) {
  const int error = static_cast<int>(copied.systemError);
  // Each copy stage gets its own log line; kDone logs nothing.
  switch (copied.failedAt) {
    case plat::files::CopyResult::kOpenSource:
      MyPrintLogW(1, kCopyTag, L" 1 GetLastError:%d\n ", error);
      break;
    case plat::files::CopyResult::kCreateTarget:
      MyPrintLogW(1, kCopyTag, L"2 GetLastError:%d \n", error);
      break;
    case plat::files::CopyResult::kRead:
      MyPrintLogW(1, kCopyTag, L"3 ReadFile GetLastError:%d \n", error);
      break;
    case plat::files::CopyResult::kWrite:
      MyPrintLogW(1, kCopyTag, L"4 WriteFile GetLastError:%d copied:%llu \n", error,
                  static_cast<unsigned long long>(copied.bytes));
      break;
    case plat::files::CopyResult::kDone:
      break;
  }
}

}  // namespace

std::filesystem::path CdRomProgramFolder(char letter) {
  // This builds "<letter>:\Windows" with a terminating null, so 'E' gives E:\Windows.
  const wchar_t folder[] = {static_cast<wchar_t>(letter), L':', L'\\', L'W', L'i', L'n', L'd',
                            L'o', L'w', L's', L'\0'};
  return std::filesystem::path(folder);
}

RunFromTempSetup SystemRunFromTempSetup() {
  RunFromTempSetup setup;
  setup.exeFolder = plat::ExecutableFolder();
  setup.tempFolder = plat::TempFolder();
  setup.cdFolder = CdRomProgramFolder;
  setup.start = [](const std::wstring& program) { return plat::process::Start(program); };
  return setup;
}

bool CreateTmpPath(const std::filesystem::path& tempFolder, std::filesystem::path& path) {
  static const char* const kTag = "CKeltraApp::CreateTmpPath";
  const std::filesystem::path tmp = TmpPath(tempFolder);
  if (!IsDirectory(tmp)) {
    // An empty tempFolder is refused because TmpPath would then give a bare relative folder name.
    if (tempFolder.empty() || !MakeDirectory(tmp)) {
      MyPrintLogW(1, kTag, L"CreateDirectory Fail\n");
      return false;
    }
    MyPrintLogW(1, kTag, L"CreateDirectory Suc\n");
  }
  // The out-parameter is written only on success; after a failure the caller's value is left
  // unchanged.
  path = tmp;
  return true;
}

bool CheckDecToolIsExecInTmpPath(const std::filesystem::path& tempFolder,
                                 const std::filesystem::path& exeFolder) {
  static const char* const kTag = "CKeltraApp::CheckDecToolIsExecInTmpPath";
  const std::filesystem::path tmp = TmpPath(tempFolder);
  MyPrintLogW(1, kTag, L"ExecPath:%ls ToolPath:%ls", exeFolder.wstring().c_str(), tmp.wstring().c_str());
  // Exact on purpose, letter case included (see the header).
  if (exeFolder.native() == tmp.native()) {
    MyPrintLogW(1, kTag, L"csDecToolExecPath = csTmpDecToolPath\n");
    return true;
  }
  MyPrintLogW(1, kTag, L"csDecToolExecPath != csTmpDecToolPath\n");
  return false;
}

std::filesystem::path StartupLogFile(const std::filesystem::path& tmpPath,
                                     const std::filesystem::path& exeFolder) {
  // Without the temporary folder there is no log file (never one in a drive's root).
  if (tmpPath.empty()) return {};
  std::wstring name = L"ZarnetForTessaran_";
  // The name takes the first character of the executable folder, or '_' if that folder is empty,
  // so D:\App gives ZarnetForTessaran_D.LOG.
  name += exeFolder.empty() ? L'_' : static_cast<wchar_t>(exeFolder.native()[0]);
  name += L".LOG";
  return tmpPath / name;
}

bool CopyCompanionFiles(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Files are copied in order and the loop stops at the first failure; any files copied before it
  // stay in the target folder.
  for (const std::wstring_view name : kCompanionFiles) {
    const std::filesystem::path source = from / std::wstring(name);
    const std::filesystem::path target = to / std::wstring(name);
    MyPrintLogW(1, kCopyTag, L"strSrcFile:%ls strDesFile:%ls\n", source.wstring().c_str(),
                target.wstring().c_str());
    const plat::files::CopyResult copied = plat::files::CopyWholeFile(source, target);
    if (!copied.Ok()) {
      LogCopyFailure(copied);
      return false;
    }
  }
  return true;
}

bool CopyExeFromCDToTmpPathAndExec(const RunFromTempSetup& setup) {
  MyPrintLogW(1, kCopyTag, L"Start\n");
  wchar_t letters[26] = {};
  // count goes in as the buffer's capacity (26) and is read afterwards as the number of drives
  // found.
  unsigned count = sizeof letters / sizeof letters[0];
  const unsigned result = EnumArdenoDevByLetterW_ArdenoAPI(letters, &count, kCdRomDrive, kProductSelector);
  // Exactly one matching drive, with a letter from A to Z, is required; none or several abort,
  // because the copy source would otherwise be unclear.
  if (result != 0 || count != 1 || letters[0] < L'A' || letters[0] > L'Z') {
    MyPrintLogW(1, kCopyTag, L"retValue:%d cdSize:%d \n", static_cast<int>(result), static_cast<int>(count));
    return false;
  }
  // The range check above lets this narrowing keep the letter unchanged.
  const char letter = static_cast<char>(letters[0]);

  const std::filesystem::path tmp = TmpPath(setup.tempFolder);
  if (!IsDirectory(tmp)) {
    MyPrintLogW(1, kCopyTag, L"PathIsDirectory(strTmpDir:%ls)\n", tmp.wstring().c_str());
    if (setup.tempFolder.empty() || !MakeDirectory(tmp)) {
      MyPrintLogW(1, kCopyTag, L"CreateDirectory(strTmpDir:%ls) Err\n", tmp.wstring().c_str());
      return false;
    }
  }
  // A missing cdFolder callable counts as a failed copy instead of an empty call.
  if (!setup.cdFolder || !CopyCompanionFiles(setup.cdFolder(letter), tmp)) return false;

  const std::wstring program = (tmp / std::wstring(kCompanionFiles[0])).wstring();
  MyPrintLogW(1, kCopyTag, L"csProcessCmdLine:%ls \n", plat::process::StartCommandLine(program).c_str());
  const plat::process::Outcome started =
      setup.start ? setup.start(program) : plat::process::Outcome{false, plat::kErrInvalidParam};
  if (!started.started) {
    MyPrintLogW(1, kCopyTag, L"CreateProcess():%d \n", static_cast<int>(started.systemError));
    return false;
  }
  return true;
}

Message StartupFailureMessage() {
  Message m;
  m.literal = "Program startup failure!";
  m.caption = -1;
  m.literalCaption = "FAILED";
  m.icon = Icon::kError;
  return m;
}

StartupOutcome RunFromTemp(UiPort& ui, const RunFromTempSetup& setup) {
  StartupOutcome outcome;
  // Running from the temporary folder already skips the copy and goes on to the main window.
  if (CheckDecToolIsExecInTmpPath(setup.tempFolder, setup.exeFolder)) {
    outcome.next = StartupOutcome::Next::kMainWindow;
    return outcome;
  }
  outcome.copyStarted = CopyExeFromCDToTmpPathAndExec(setup);
  // The failure message is shown only when the copy or the start failed; otherwise next keeps its
  // default value.
  if (!outcome.copyStarted) ui.Show(StartupFailureMessage());
  return outcome;
}

}  // namespace appcore
