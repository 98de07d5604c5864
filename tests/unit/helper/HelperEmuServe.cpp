// A helper serving the in-process emulated disk (made in the folder argv[1]) on its standard input
// and output, for the tests of the Linux backend's way through the helper. The units are opened
// by the suite's names; the node check of the real helper does not apply to emulated units.
#include <unistd.h>

#include "HelperChannel.h"
#include "HelperServe.h"
#include "InProcBackend.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  const auto host = emu::InstallInProcess(argv[1]);
  plat::linuxsys::InstallPrivilegedChannel(nullptr);
  const zhelper::Opener open = [](const std::string& path, plat::helper::Reply& refused) {
    uint32_t error = 0;
    auto device = plat::Current().Open(path, {}, error);
    if (!device) {
      refused.refusal = plat::helper::Refusal::kOpen;
      refused.scsi.systemError = error;
    }
    return device;
  };
  return zhelper::ServeDescriptors(STDIN_FILENO, STDOUT_FILENO, open);
}
