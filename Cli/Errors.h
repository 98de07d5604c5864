// zarnetctl's exit codes and the one error type every command ends with.
#pragma once

#include <stdexcept>
#include <string>

namespace zarnetctl {

// The same for every command; `zarnetctl --help` and the README list them.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,       // the operation failed
  kExitUsage = 2,        // a bad argument, option or setting
  kExitNoDisk = 3,       // no secure disk found, or the named drive is none
  kExitWrongPassword = 4,
  kExitDeclined = 5,     // the user did not confirm
  kExitLockedOut = 6,    // too many wrong entries: only a reset is left
  kExitPermission = 7,   // the system refused access to the disk
  kExitUnreachable = 8,  // the emulator named by ZARNET_EMULATOR cannot be reached
  kExitInUse = 9,        // the disk is in use by another program
  kExitNotSetUp = 10,    // the disk was never set up: zarnetctl setup first
  kExitInterrupted = 130,
};

// The table as --help shows it.
const char* ExitCodeHelp();

// Ends a command: the exit code and one sentence for standard error.
class CliError : public std::runtime_error {
 public:
  CliError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ExitCode Code() const { return code_; }

 private:
  ExitCode code_;
};

// The library's results that its error table leaves without a text of their own.
constexpr unsigned kResultCdRomUnit = 11;
constexpr unsigned kResultBadParameter = 12;
constexpr unsigned kResultReadBackDiffers = 110;
constexpr unsigned kResultModuleNotReady = 2009;
constexpr unsigned kResultModuleWipeFailed = 2010;

// The words for a device-library result: "TEXT (error N)".
std::string DescribeResult(unsigned result);

// A device-library call that failed: "WHAT: TEXT (error N)", exit 1.
[[noreturn]] void ThrowResult(const std::string& what, unsigned result);
// Throws ThrowResult's error unless the result is 0.
inline void Check(unsigned result, const std::string& what) {
  if (result != 0) ThrowResult(what, result);
}

}  // namespace zarnetctl
