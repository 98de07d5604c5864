/*
 * Supplies the exit-code table for --help and turns device-library result codes into one-line
 * messages. ThrowResult wraps such a message in a CliError that always carries exit 1.
 */
#include "Errors.h"

#include "Func/MyFunc.h"

namespace zarnetctl {

const char* ExitCodeHelp() {
  return "Exit codes:\n"
         "  0    success\n"
         "  1    the operation failed\n"
         "  2    usage error (bad argument, option or ZARNET_EMULATOR value)\n"
         "  3    no secure disk found\n"
         "  4    wrong password or PIN\n"
         "  5    the user declined\n"
         "  6    locked out (too many wrong entries; only a reset is left)\n"
         "  7    permission denied (no access to the disk's device nodes, or the system refused a\n"
         "       command to the disk)\n"
         "  8    the emulator named by ZARNET_EMULATOR cannot be reached\n"
         "  9    the disk is in use by another program\n"
         "  10   the disk is not set up (run zarnetctl setup first)\n"
         "  130  interrupted (Ctrl-C, SIGTERM, SIGHUP)\n";
}

// Four codes get fixed words here, and every other code gets the library's own error text; the
// number is appended either way, so 110 gives "a sector read back differs from what was written
// (error 110)".
std::string DescribeResult(unsigned result) {
  std::string text;
  switch (result) {
    case kResultCdRomUnit: text = "the CD-ROM unit cannot be formatted"; break;
    case kResultReadBackDiffers: text = "a sector read back differs from what was written"; break;
    case kResultModuleNotReady: text = "the fingerprint module is not connected or not ready"; break;
    case kResultModuleWipeFailed: text = "the fingerprint module could not be wiped"; break;
    default: text = MyErrCodeToUtf8(result); break;
  }
  return text + " (error " + std::to_string(result) + ")";
}

void ThrowResult(const std::string& what, unsigned result) {
  throw CliError(kExitFailed, what + ": " + DescribeResult(result));
}

}  // namespace zarnetctl
