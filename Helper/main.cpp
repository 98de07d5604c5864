// zarnet-helper and zarnet-helper-admin: started through pkexec by the Linux backend when the
// system refuses a pass-through for lack of permission. Each reads request frames on standard
// input and writes a reply frame for each on standard output (Linux/HelperProtocol.h), and sends
// nothing but the device library's vendor commands to units of the suite's disks (HelperFilter.h):
// the seat's helper only the seat's operations, the administrator's helper (built with
// ZARNET_HELPER_ADMIN, its own polkit action) every operation. Each request is recorded in the
// system journal with the calling user (PKEXEC_UID), the node and the outcome. It takes no
// arguments, reads no settings of the calling user's environment besides the deployment file,
// and writes no payload anywhere.
#include <signal.h>
#include <syslog.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "HelperChannel.h"
#include "HelperFilter.h"
#include "HelperServe.h"
#include "Linux/LinuxBackend.h"

namespace {

#ifdef ZARNET_HELPER_ADMIN
constexpr zhelper::Tier kTier = zhelper::Tier::kAdministrator;
constexpr const char* kName = "zarnet-helper-admin";
#else
constexpr zhelper::Tier kTier = zhelper::Tier::kSeat;
constexpr const char* kName = "zarnet-helper";
#endif

// pkexec names the user who started it; the helper records a number, nothing else of it.
std::string CallerUid() {
  const char* uid = std::getenv("PKEXEC_UID");
  if (uid == nullptr || *uid == '\0' || std::strlen(uid) > 10 || std::strspn(uid, "0123456789") != std::strlen(uid)) {
    return "unknown";
  }
  return uid;
}

// The node as the caller named it, fit for one journal line: at most 255 characters, anything but
// printable ASCII shown as '?', so that a path cannot forge a record.
std::string Printable(const std::string& text) {
  std::string shown = text.substr(0, 255);
  for (char& c : shown) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return shown;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argv;
  if (argc != 1) {
    std::fprintf(stderr, "%s takes no arguments; the suite's programs start it\n", kName);
    return 64;
  }
  ::umask(077);
  ::signal(SIGPIPE, SIG_IGN);
  // The helper never asks a helper.
  plat::linuxsys::InstallPrivilegedChannel(nullptr);
  const zhelper::Opener open = [](const std::string& path, plat::helper::Reply& refused) -> std::unique_ptr<plat::Device> {
    plat::helper::Refusal refusal = plat::helper::Refusal::kNone;
    uint32_t systemError = 0;
    const int fd = zhelper::OpenScsiNode(path, refusal, systemError);
    if (fd < 0) {
      refused.refusal = refusal;
      refused.scsi.systemError = systemError;
      std::fprintf(stderr, "%s: refused: %s\n", kName, plat::helper::RefusalText(refusal));
      return nullptr;
    }
    return std::make_unique<plat::linuxsys::LinuxDevice>(
        fd, path, [](int f, unsigned long request, void* argument) { return ::ioctl(f, request, argument); },
        "/sys", "/");
  };
  ::openlog(kName, LOG_PID, LOG_AUTHPRIV);
  const std::string uid = CallerUid();
  zhelper::Service service{open, kTier, [&uid](const zhelper::JournalEntry& entry) {
                             ::syslog(entry.outcome == plat::helper::Refusal::kNone ? LOG_INFO : LOG_NOTICE,
                                      "uid=%s device=%s operation=%s outcome=%s", uid.c_str(),
                                      Printable(entry.device).c_str(), entry.operation.c_str(),
                                      plat::helper::RefusalText(entry.outcome));
                           }};
  const int status = zhelper::ServeDescriptors(STDIN_FILENO, STDOUT_FILENO, service);
  ::closelog();
  return status;
}
