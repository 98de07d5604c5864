// A helper serving an emulated disk on its standard input and output, for the tests of the Linux
// backend's way through the helper: the in-process emulated disk made in the folder argv[1], or
// with `--connect ADDRESS` the disks of an emulator server (a test's own, or the daemon). The units
// are opened by the suite's names; the node check of the real helper does not apply to emulated
// units. A last argument `--admin` makes it the administrator's helper.
#include <unistd.h>

#include <cstring>

#include "Emu/EmuClient.h"
#include "HelperChannel.h"
#include "HelperServe.h"
#include "InProcBackend.h"

int main(int argc, char** argv) {
  zhelper::Tier tier = zhelper::Tier::kSeat;
  if (argc > 1 && std::strcmp(argv[argc - 1], "--admin") == 0) {
    tier = zhelper::Tier::kAdministrator;
    --argc;
  }
  std::shared_ptr<emu::Host> host;
  if (argc == 3 && std::strcmp(argv[1], "--connect") == 0) {
    auto client = plat::MakeEmulatorClient(argv[2]);
    if (!client) return 64;
    plat::Install(client);
  } else if (argc == 2) {
    host = emu::InstallInProcess(argv[1]);
  } else {
    return 64;
  }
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
  return zhelper::ServeDescriptors(STDIN_FILENO, STDOUT_FILENO, zhelper::Service{open, tier, {}});
}
