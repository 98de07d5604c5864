// The Windows program's start: run from the temporary folder, or copy there and start the copy.
//
// The program ships in the "Windows" folder of the disk's read-only CD-ROM unit with its companion
// files. Started from anywhere but "<temporary folder>\ZARNET_TMP", it copies itself and the
// companion files there, starts the copy and ends; the copy, finding itself there, opens the main
// window. The comparison of the two folders is exact, letter case included: a temporary folder
// the system reports in another case than the program's own path copies again (on purpose: a
// second copy costs a few seconds, a wrong match would run the program from the CD-ROM unit).
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "Process/Process.h"
#include "Ui/UiPort.h"

namespace appcore {

// The folder the program runs from, inside the user's temporary folder.
inline constexpr std::wstring_view kTmpFolderName = L"ZARNET_TMP";

// The program and its companion files, copied in this order. The first is the program itself.
// The program carries its libraries; the system's own ODBC installer library is not ours to ship.
inline constexpr std::array<std::wstring_view, 6> kCompanionFiles = {
    L"TessaranSecure.exe", L"English.txt", L"French.txt", L"German.txt", L"Italian.txt", L"Spanish.txt"};

// What the program needs to know about where it stands. The defaults are the system's; tests
// put their own folders and a recording starter in.
struct RunFromTempSetup {
  // The folder of the running program.
  std::filesystem::path exeFolder;
  // The user's temporary folder, without a trailing separator.
  std::filesystem::path tempFolder;
  // The folder of the CD-ROM unit with this letter that holds the program: "<letter>:\Windows".
  std::function<std::filesystem::path(char letter)> cdFolder;
  // Starts the copied program without waiting for it.
  std::function<plat::process::Outcome(const std::wstring& program)> start;
};
// The running program's folder, the system's temporary folder, "<letter>:\Windows" and
// plat::process::Start.
RunFromTempSetup SystemRunFromTempSetup();
// "<letter>:\Windows".
std::filesystem::path CdRomProgramFolder(char letter);

// "<tempFolder>\ZARNET_TMP", created when missing. False (path untouched) when it cannot be
// created.
bool CreateTmpPath(const std::filesystem::path& tempFolder, std::filesystem::path& path);
// True when `exeFolder` is "<tempFolder>\ZARNET_TMP", compared character for character.
bool CheckDecToolIsExecInTmpPath(const std::filesystem::path& tempFolder,
                                 const std::filesystem::path& exeFolder);
// The log file of this start: "<tmpPath>\ZarnetForTessaran_<c>.LOG", with c the first character
// of the program's folder (its drive letter), so the CD-ROM copy and the temporary copy log apart.
// An empty tmpPath (the folder could not be made) leaves the folder part empty.
std::filesystem::path StartupLogFile(const std::filesystem::path& tmpPath,
                                     const std::filesystem::path& exeFolder);

// Copies the companion files in table order from `from` to `to`. Stops at the first file that
// cannot be opened, created, read or written whole; the files copied before it stay.
bool CopyCompanionFiles(const std::filesystem::path& from, const std::filesystem::path& to);

// Finds the disk's CD-ROM unit (exactly one must be present), copies the companion files from
// its program folder into the temporary folder (made when missing) and starts the copy. True
// when the copy was started.
bool CopyExeFromCDToTmpPathAndExec(const RunFromTempSetup& setup);

// The message of every failed start: "Program startup failure!", caption "FAILED", error icon.
Message StartupFailureMessage();

struct StartupOutcome {
  enum class Next {
    kMainWindow,  // running from the temporary folder: open the main window
    kEnd,         // the copy was started, or the start failed and the user was told: end
  };
  Next next = Next::kEnd;
  bool copyStarted = false;
};

// The program's start once its log is open (StartupLogFile): from the temporary folder the main
// window opens; from anywhere else the copy is made and started, and when that fails the user
// sees StartupFailureMessage().
StartupOutcome RunFromTemp(UiPort& ui, const RunFromTempSetup& setup);

}  // namespace appcore
