/*
 * Carries SCSI pass-through requests to helper processes started through pkexec, talking to each
 * over a socketpair bound to its standard input and output. The seat helper is asked first, and an
 * optional administrator helper is asked only when the seat helper answers with kAdministrator.
 * One mutex serialises every exchange and every start and stop of both processes, so only one
 * request is in flight at a time. Buffers that carry device data are zeroed with explicit_bzero
 * after use. The process-wide channel is chosen once, on first use, unless one was installed
 * first.
 */
#include "HelperChannel.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string.h>

#include <cerrno>
#include <cstring>

#include "HelperProtocol.h"

extern char** environ;

namespace plat::linuxsys {
namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";
// A request the helper refused or could not carry fails as the system's refusal would have.
constexpr uint32_t kRefused = kErrAccessDenied;

// MSG_NOSIGNAL turns a send to a helper that has ended into an error instead of SIGPIPE. EINTR is
// retried, and a zero return counts as failure.
bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

HelperProcessChannel::HelperProcessChannel(std::vector<std::string> argv, std::vector<std::string> adminArgv) {
  seat_.argv = std::move(argv);
  admin_.argv = std::move(adminArgv);
}

HelperProcessChannel::~HelperProcessChannel() {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked(seat_);
  StopLocked(admin_);
}

int HelperProcessChannel::LastRefusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRefusal_;
}

bool HelperProcessChannel::StartLocked(Process& process) {
  if (process.argv.empty()) return false;
  int pair[2];
  // The parent keeps pair[0]. pair[1] is closed in the parent right after the spawn, whether it
  // worked or not, so the parent sees end of file once the helper exits.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The helper's end becomes its standard input and output (dup2 clears close-on-exec).
  posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
  std::vector<char*> args;
  for (auto& word : process.argv) args.push_back(word.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be a full path such as kPkexec.
  const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (error != 0) {
    ::close(pair[0]);
    return false;
  }
  process.socket = pair[0];
  process.child = pid;
  return true;
}

void HelperProcessChannel::StopLocked(Process& process) {
  if (process.socket >= 0) ::close(process.socket);  // the helper ends at the end of its input
  process.socket = -1;
  if (process.child > 0) {
    int status = 0;
    // This reaps the child so it leaves no zombie. The wait retries on EINTR and has no time
    // limit.
    while (::waitpid(process.child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  process.child = -1;
}

bool HelperProcessChannel::ExchangeLocked(Process& process, const std::vector<uint8_t>& bytes, uint32_t expected,
                                          uint32_t maxBody, helper::Reply& reply) {
  // One new start when the helper is not running or has gone since the last request.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (process.socket < 0 && !StartLocked(process)) return false;
    if (!SendAll(process.socket, bytes)) {
      StopLocked(process);
      continue;
    }
    std::vector<uint8_t> body;
    const int fd = process.socket;
    const auto status = helper::ReadFrame(
        [fd](uint8_t* buffer, size_t size) -> long {
          for (;;) {
            const ssize_t n = ::read(fd, buffer, size);
            if (n < 0 && errno == EINTR) continue;
            return static_cast<long>(n);
          }
        },
        maxBody, body);
    helper::Reply decoded;
    const bool ok = status == helper::FrameStatus::kFrame && helper::DecodeReply(body.data(), body.size(), expected, decoded);
    // The body is zeroed whether or not it decoded, since it may hold data read from the device.
    if (!body.empty()) ::explicit_bzero(body.data(), body.size());
    if (!ok) {
      // A helper that ended before answering (pkexec refused, the user gave up) is not asked again
      // for this request; a reply out of shape ends it.
      StopLocked(process);
      return false;
    }
    // A kBadFrame refusal still counts as an answer, but the helper is stopped so the next request
    // starts a fresh one.
    if (decoded.refusal == helper::Refusal::kBadFrame) StopLocked(process);
    reply = std::move(decoded);
    return true;
  }
  return false;
}

ScsiReply HelperProcessChannel::PassThrough(const std::string& path, const ScsiRequest& request) {
  // These checks run before anything is sent: the CDB must be 1 to 16 bytes, the path non-empty
  // and within helper::kMaxPath, and a data phase must have a buffer.
  if (request.cdbLength == 0 || request.cdbLength > 16 || path.empty() || path.size() > helper::kMaxPath ||
      (request.DataPhase() != 0 && request.data == nullptr)) {
    return FailedReply(request, kErrInvalidParam);
  }
  helper::Request frame;
  frame.cdb = request.cdb;
  frame.cdbLength = request.cdbLength;
  frame.direction = request.direction;
  frame.dataLength = request.dataLength;
  frame.timeoutSeconds = request.timeoutSeconds;
  frame.path = path;
  if (request.direction == kDataOut && request.dataLength != 0) {
    const auto* data = static_cast<const uint8_t*>(request.data);
    frame.data.assign(data, data + request.dataLength);
  }
  std::vector<uint8_t> bytes = helper::Frame(helper::EncodeRequest(frame));
  if (!frame.data.empty()) ::explicit_bzero(frame.data.data(), frame.data.size());
  const uint32_t expected = request.direction == kDataIn ? request.dataLength : 0;

  std::lock_guard<std::mutex> lock(mutex_);
  helper::Reply reply;
  bool answered = ExchangeLocked(seat_, bytes, expected, helper::MaxReplyBody(request.dataLength), reply);
  // The same encoded bytes go to the administrator helper only when one is configured and the seat
  // helper answered kAdministrator; otherwise the seat helper's reply stands.
  if (answered && reply.refusal == helper::Refusal::kAdministrator && !admin_.argv.empty()) {
    answered = ExchangeLocked(admin_, bytes, expected, helper::MaxReplyBody(request.dataLength), reply);
  }
  ::explicit_bzero(bytes.data(), bytes.size());
  if (!answered) {
    lastRefusal_ = static_cast<int>(helper::Refusal::kBadFrame);
    return FailedReply(request, kRefused);
  }
  lastRefusal_ = static_cast<int>(reply.refusal);
  if (reply.refusal != helper::Refusal::kNone) {
    // An open refusal that carries a system error returns that error; every other refusal returns
    // kRefused.
    return FailedReply(request, reply.refusal == helper::Refusal::kOpen && reply.scsi.systemError != 0
                                    ? reply.scsi.systemError
                                    : kRefused);
  }
  if (request.direction == kDataIn && !reply.data.empty()) {
    std::memcpy(request.data, reply.data.data(), reply.data.size());
    ::explicit_bzero(reply.data.data(), reply.data.size());
  }
  return reply.scsi;
}

namespace {

std::mutex g_channelMutex;
bool g_installed = false;
std::shared_ptr<PrivilegedChannel> g_channel;

}  // namespace

// The first call decides for good. A channel is made only when a helper path was built in and both
// that helper and pkexec are executable, and the admin helper is added only if it is executable
// too. Otherwise null is kept, and later calls return that same result.
std::shared_ptr<PrivilegedChannel> CurrentPrivilegedChannel() {
  std::lock_guard<std::mutex> lock(g_channelMutex);
  if (!g_installed) {
    g_installed = true;
#ifdef ZARNET_HELPER_PATH
    if (::access(ZARNET_HELPER_PATH, X_OK) == 0 && ::access(kPkexec, X_OK) == 0) {
      std::vector<std::string> admin;
#ifdef ZARNET_ADMIN_HELPER_PATH
      if (::access(ZARNET_ADMIN_HELPER_PATH, X_OK) == 0) admin = {kPkexec, ZARNET_ADMIN_HELPER_PATH};
#endif
      g_channel = std::make_shared<HelperProcessChannel>(std::vector<std::string>{kPkexec, ZARNET_HELPER_PATH},
                                                         std::move(admin));
    }
#else
    (void)kPkexec;
#endif
  }
  return g_channel;
}

// Marks the choice as made, so CurrentPrivilegedChannel never builds the default afterwards;
// installing null leaves no channel.
void InstallPrivilegedChannel(std::shared_ptr<PrivilegedChannel> channel) {
  std::lock_guard<std::mutex> lock(g_channelMutex);
  g_installed = true;
  g_channel = std::move(channel);
}

}  // namespace plat::linuxsys
