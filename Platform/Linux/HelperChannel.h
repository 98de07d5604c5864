// The way to a unit when the system refuses a pass-through for lack of permission: the
// privileged helper (zarnet-helper), started through pkexec, which sends the vendor commands of
// the device library to the units of the suite's disks and nothing else.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HelperProtocol.h"
#include "Platform.h"

namespace plat::linuxsys {

class PrivilegedChannel {
 public:
  virtual ~PrivilegedChannel() = default;
  // Sends one request to the unit at `path`. A request the helper refused, or could not carry,
  // is an OS error: kErrAccessDenied, or the helper's error when it could not open the node; the caller
  // settles the reply.
  virtual ScsiReply PassThrough(const std::string& path, const ScsiRequest& request) = 0;
};

// A helper process started with `argv` (argv[0] a full path) on first use and kept for the
// process's life; one request at a time. A helper that ended is started again for the next request.
// A request the seat's helper leaves to an administrator goes to the administrator's helper
// (`adminArgv`, started the same way on its first such request) when one is given.
class HelperProcessChannel final : public PrivilegedChannel {
 public:
  explicit HelperProcessChannel(std::vector<std::string> argv, std::vector<std::string> adminArgv = {});
  ~HelperProcessChannel() override;
  HelperProcessChannel(const HelperProcessChannel&) = delete;
  HelperProcessChannel& operator=(const HelperProcessChannel&) = delete;

  ScsiReply PassThrough(const std::string& path, const ScsiRequest& request) override;
  // The helper's last refusal (tests and logs): 0 when the last request went out.
  int LastRefusal() const;

 private:
  struct Process {
    std::vector<std::string> argv;
    int socket = -1;
    pid_t child = -1;
  };
  static bool StartLocked(Process& process);
  static void StopLocked(Process& process);
  // One request to one helper: false when no reply came (`reply` untouched).
  bool ExchangeLocked(Process& process, const std::vector<uint8_t>& bytes, uint32_t expected, uint32_t maxBody,
                      helper::Reply& reply);

  mutable std::mutex mutex_;
  Process seat_;
  Process admin_;
  int lastRefusal_ = 0;
};

// The channel of this process: the one installed, else pkexec with the installed helper when
// both exist, else none (the system's refusal stands).
std::shared_ptr<PrivilegedChannel> CurrentPrivilegedChannel();
// Replaces it (tests start the helper directly; the helper itself installs none).
void InstallPrivilegedChannel(std::shared_ptr<PrivilegedChannel> channel);

}  // namespace plat::linuxsys
