// Starting programs: an argument vector, the system's command interpreter and elevation.
//
// Nothing here builds a shell command line from its input on Linux: programs are started with an
// argument vector. A command line given as one text is split by the Windows quoting rules (the
// rules a Windows program applies to its own command line) and its first word names the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::process {

struct Outcome {
  bool started = false;        // the program was started
  uint32_t systemError = 0;    // why it was not (or why waiting failed)
  bool exitCodeKnown = false;  // it ended and its exit code was read
  uint32_t exitCode = 0;       // on Linux a program ended by signal s reports 128 + s
};

// Window states of a started program, numbered as the Windows show commands number them.
enum Show : int { kShowHidden = 0, kShowNormal = 1 };

// Splits a command line into words by the Windows rules: blanks separate words, double quotes
// group, 2n backslashes before a quote give n backslashes and a quote that groups, 2n+1 give n
// backslashes and a literal quote, other backslashes are literal.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line);
// The inverse: one command line whose SplitCommandLine gives `words` back (words with blanks,
// tabs or quotes are quoted, and backslashes before a quote are doubled).
std::wstring JoinCommandLine(const std::vector<std::wstring>& words);

// The command line that runs `command` through the command interpreter. Windows: the system
// folder, "\cmd.exe /c " and the command. Elsewhere the command itself: it is split into words and
// started directly, so no shell ever interprets it.
std::wstring InterpreterCommandLine(std::wstring_view command);

// Starts a command line (as InterpreterCommandLine makes it) hidden and without a console window,
// and waits without a time limit until the program ends. On Linux standard input and output are
// the null device.
Outcome RunCommandLine(const std::wstring& commandLine);

// Starts `program` (a path, or a name looked up in the search path) with `arguments` and waits
// until it ends. Its standard streams are those of this process.
Outcome Run(const std::wstring& program, const std::vector<std::wstring>& arguments);
// The same, with standard input the null device and what the program writes to standard output
// and standard error collected into `output` (its last kOutputKept bytes) instead of shown.
constexpr size_t kOutputKept = 4096;
Outcome Run(const std::wstring& program, const std::vector<std::wstring>& arguments, std::string& output);

// The command line Start gives a program: its path between double quotes, so that a blank in
// the path never splits it into a program and arguments. Empty for an empty path or one holding a
// quote (no Windows path does).
std::wstring StartCommandLine(const std::wstring& program);

// Starts the program at the full path `program` without waiting for it, shown normally, inheriting
// no handles, in this process's current folder. Windows: `program` is the application name and
// StartCommandLine(program) the command line. Linux: `program` is run directly (no shell, no
// search path) with itself as its only argument word, and other open descriptors close when it
// starts. `started` is false with the system's error when it could not be started; the exit code
// is never known.
Outcome Start(const std::wstring& program);

// Starts `file` with `parameters` (one command-line text) elevated and waits until it ends.
// Windows: shell execution with the verb "runas" (the elevation prompt; a refusal means not
// started), in window state `show`. Linux: directly when this process is already root, else
// through pkexec; `show` has no meaning there.
Outcome RunElevated(const std::wstring& file, const std::wstring& parameters, int show);

// True when this process already runs with administrator rights (elevated token, or root).
// Windows, against the emulator only (ZARNET_EMULATOR set): ZARNET_TEST_ELEVATED "1" or "0" gives
// the answer instead of the token, so tests drive both ways of the programs' rights check.
bool IsElevated();

}  // namespace plat::process
