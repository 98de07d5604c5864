// The terminal on Linux: termios for the echo, sigaction for SIGINT, SIGTERM and SIGHUP.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include "Terminal/Terminal.h"
#include "TerminalLine.h"

namespace plat::term {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::mutex g_scopeMutex;
int g_scopeDepth = 0;
struct sigaction g_previous[std::size(kSignals)];

extern "C" void OnStopRequest(int) { g_interrupted = true; }

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads up to a line end from fd; a signal under the scope ends the read.
ReadResult ReadLineFrom(int fd, std::string& line, size_t limit) {
  return detail::CollectLine(
      [fd](char& c) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) return detail::ByteRead::kByte;
        return n < 0 && errno == EINTR ? detail::ByteRead::kAgain : detail::ByteRead::kEnded;
      },
      line, limit);
}

}  // namespace

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) != 0; }

InterruptScope::InterruptScope() {
  std::lock_guard<std::mutex> lock(g_scopeMutex);
  if (g_scopeDepth++ > 0) return;
  struct sigaction action{};
  action.sa_handler = OnStopRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns so that the flag is seen
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

InterruptScope::~InterruptScope() {
  std::lock_guard<std::mutex> lock(g_scopeMutex);
  if (--g_scopeDepth > 0) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

bool Interrupted() { return g_interrupted; }
void RequestInterrupt() { g_interrupted = true; }
void ClearInterrupt() { g_interrupted = false; }

ReadResult ReadHidden(std::string_view prompt, std::string& line, size_t limit) {
  const InterruptScope interrupts;
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  const bool own = fd >= 0;
  if (!own && StdinIsTerminal()) fd = STDIN_FILENO;
  if (fd < 0) return ReadResult::kNoTerminal;
  const int out = own ? fd : STDERR_FILENO;
  // The echo goes off before the prompt shows, so that nothing typed after the prompt is echoed;
  // input typed ahead is kept.
  struct termios saved{};
  const bool terminal = ::tcgetattr(fd, &saved) == 0;
  if (terminal) {
    struct termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(fd, TCSADRAIN, &quiet);
  }
  WriteAll(out, prompt);
  const ReadResult result = ReadLineFrom(fd, line, limit);
  if (terminal) ::tcsetattr(fd, TCSADRAIN, &saved);
  WriteAll(out, "\n");  // the line end the user typed was not echoed
  if (own) ::close(fd);
  return result;
}

ReadResult ReadLine(std::string_view prompt, std::string& line, size_t limit) {
  if (!StdinIsTerminal()) return ReadResult::kNoTerminal;
  const InterruptScope interrupts;
  WriteAll(STDERR_FILENO, prompt);
  const ReadResult result = ReadLineFrom(STDIN_FILENO, line, limit);
  if (result == ReadResult::kInterrupted) WriteAll(STDERR_FILENO, "\n");
  return result;
}

}  // namespace plat::term
