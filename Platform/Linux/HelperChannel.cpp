#include "HelperChannel.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "HelperProtocol.h"

extern char** environ;

namespace plat::linuxsys {
namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";
// A request the helper refused or could not carry fails as the system's refusal would have.
constexpr uint32_t kRefused = kErrAccessDenied;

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

HelperProcessChannel::HelperProcessChannel(std::vector<std::string> argv) : argv_(std::move(argv)) {}

HelperProcessChannel::~HelperProcessChannel() {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked();
}

int HelperProcessChannel::LastRefusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRefusal_;
}

bool HelperProcessChannel::StartLocked() {
  if (argv_.empty()) return false;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The helper's end becomes its standard input and output (dup2 clears close-on-exec).
  posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
  std::vector<char*> args;
  for (auto& word : argv_) args.push_back(word.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (error != 0) {
    ::close(pair[0]);
    return false;
  }
  socket_ = pair[0];
  child_ = pid;
  return true;
}

void HelperProcessChannel::StopLocked() {
  if (socket_ >= 0) ::close(socket_);  // the helper ends at the end of its input
  socket_ = -1;
  if (child_ > 0) {
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  child_ = -1;
}

ScsiReply HelperProcessChannel::PassThrough(const std::string& path, const ScsiRequest& request) {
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
  const std::vector<uint8_t> bytes = helper::Frame(helper::EncodeRequest(frame));

  std::lock_guard<std::mutex> lock(mutex_);
  // One new start when the helper is not running or has gone since the last request.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (socket_ < 0 && !StartLocked()) break;
    if (!SendAll(socket_, bytes)) {
      StopLocked();
      continue;
    }
    std::vector<uint8_t> body;
    const int fd = socket_;
    const auto status = helper::ReadFrame(
        [fd](uint8_t* buffer, size_t size) -> long {
          for (;;) {
            const ssize_t n = ::read(fd, buffer, size);
            if (n < 0 && errno == EINTR) continue;
            return static_cast<long>(n);
          }
        },
        helper::MaxReplyBody(request.dataLength), body);
    helper::Reply reply;
    const uint32_t expected = request.direction == kDataIn ? request.dataLength : 0;
    if (status != helper::FrameStatus::kFrame || !helper::DecodeReply(body.data(), body.size(), expected, reply)) {
      // A helper that ended before answering (pkexec refused, the user gave up) is not asked again
      // for this request; a reply out of shape ends it.
      StopLocked();
      lastRefusal_ = static_cast<int>(helper::Refusal::kBadFrame);
      return FailedReply(request, kRefused);
    }
    lastRefusal_ = static_cast<int>(reply.refusal);
    if (reply.refusal != helper::Refusal::kNone) {
      if (reply.refusal == helper::Refusal::kBadFrame) StopLocked();
      return FailedReply(request, reply.refusal == helper::Refusal::kOpen && reply.scsi.systemError != 0
                                      ? reply.scsi.systemError
                                      : kRefused);
    }
    if (request.direction == kDataIn && !reply.data.empty()) {
      std::memcpy(request.data, reply.data.data(), reply.data.size());
    }
    return reply.scsi;
  }
  lastRefusal_ = static_cast<int>(helper::Refusal::kBadFrame);
  return FailedReply(request, kRefused);
}

namespace {

std::mutex g_channelMutex;
bool g_installed = false;
std::shared_ptr<PrivilegedChannel> g_channel;

}  // namespace

std::shared_ptr<PrivilegedChannel> CurrentPrivilegedChannel() {
  std::lock_guard<std::mutex> lock(g_channelMutex);
  if (!g_installed) {
    g_installed = true;
#ifdef ZARNET_HELPER_PATH
    if (::access(ZARNET_HELPER_PATH, X_OK) == 0 && ::access(kPkexec, X_OK) == 0) {
      g_channel = std::make_shared<HelperProcessChannel>(std::vector<std::string>{kPkexec, ZARNET_HELPER_PATH});
    }
#else
    (void)kPkexec;
#endif
  }
  return g_channel;
}

void InstallPrivilegedChannel(std::shared_ptr<PrivilegedChannel> channel) {
  std::lock_guard<std::mutex> lock(g_channelMutex);
  g_installed = true;
  g_channel = std::move(channel);
}

}  // namespace plat::linuxsys
