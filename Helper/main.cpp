// zarnet-helper: started through pkexec by the Linux backend when the system refuses a
// pass-through for lack of permission. It reads request frames on standard input and writes a
// reply frame for each on standard output (Linux/HelperProtocol.h), and sends nothing but the
// device library's vendor commands to units of the suite's disks (HelperFilter.h). It takes no
// arguments, reads no settings of the calling user's environment besides the deployment file,
// and writes no payload anywhere.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "HelperChannel.h"
#include "HelperFilter.h"
#include "HelperServe.h"
#include "Linux/LinuxBackend.h"

int main(int argc, char** argv) {
  (void)argv;
  if (argc != 1) {
    std::fprintf(stderr, "zarnet-helper takes no arguments; the suite's programs start it\n");
    return 64;
  }
  ::umask(077);
  ::signal(SIGPIPE, SIG_IGN);
  // The helper never asks a helper.
  plat::linuxsys::InstallPrivilegedChannel(nullptr);
  const zhelper::Opener open = [](const std::string& path, plat::helper::Reply& refused) -> std::unique_ptr<plat::Device> {
    std::string resolved;
    plat::helper::Refusal refusal = plat::helper::Refusal::kNone;
    uint32_t systemError = 0;
    const int fd = zhelper::OpenScsiNode(path, refusal, systemError, resolved);
    if (fd < 0) {
      refused.refusal = refusal;
      refused.scsi.systemError = systemError;
      std::fprintf(stderr, "zarnet-helper: refused: %s\n", plat::helper::RefusalText(refusal));
      return nullptr;
    }
    return std::make_unique<plat::linuxsys::LinuxDevice>(
        fd, resolved, [](int f, unsigned long request, void* argument) { return ::ioctl(f, request, argument); },
        "/sys", "/");
  };
  return zhelper::ServeDescriptors(STDIN_FILENO, STDOUT_FILENO, open);
}
