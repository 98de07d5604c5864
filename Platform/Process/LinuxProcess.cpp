// Starting programs on Linux: posix_spawn with an argument vector, never a shell.
#include <fcntl.h>
#include <linux/close_range.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "Platform.h"
#include "Process/Process.h"

extern char** environ;

namespace plat::process {
namespace {

std::vector<std::wstring> Words(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> words;
  words.reserve(arguments.size() + 1);
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// Keeps the last kOutputKept bytes of what arrives on `fd` until it closes.
void Collect(int fd, std::string& output) {
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    if (output.size() > kOutputKept) output.erase(0, output.size() - kOutputKept);
  }
}

// Starts the words as a program and waits for it. quietStreams: standard input and output are the
// null device. output: standard input is the null device and both output streams are collected.
Outcome Spawn(const std::vector<std::wstring>& words, bool quietStreams, std::string* output = nullptr) {
  Outcome outcome;
  if (words.empty() || words.front().empty()) {
    outcome.systemError = kErrInvalidParam;
    return outcome;
  }
  std::vector<std::string> narrow;
  narrow.reserve(words.size());
  for (const auto& w : words) narrow.push_back(WideToAnsi(w));
  std::vector<char*> argv;
  for (auto& s : narrow) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    outcome.systemError = kErrIo;
    return outcome;
  }
  int pipeEnds[2] = {-1, -1};
  if (output != nullptr && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    outcome.systemError = LastSystemError();
    return outcome;
  }
  if (quietStreams || output != nullptr) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (output != nullptr) {
    // Both ends close on exec; the copies on 1 and 2 stay open in the program.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  } else if (quietStreams) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) ::close(pipeEnds[1]);
  if (error != 0) {
    if (output != nullptr) ::close(pipeEnds[0]);
    outcome.systemError = static_cast<uint32_t>(error);
    return outcome;
  }
  outcome.started = true;
  if (output != nullptr) {
    output->clear();
    Collect(pipeEnds[0], *output);
    ::close(pipeEnds[0]);
  }
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) {
    outcome.systemError = LastSystemError();
    return outcome;
  }
  if (WIFEXITED(status)) {
    outcome.exitCodeKnown = true;
    outcome.exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    outcome.exitCodeKnown = true;
    outcome.exitCode = 128u + static_cast<uint32_t>(WTERMSIG(status));
  }
  return outcome;
}

}  // namespace

std::wstring InterpreterCommandLine(std::wstring_view command) { return std::wstring(command); }

Outcome RunCommandLine(const std::wstring& commandLine) {
  return Spawn(SplitCommandLine(commandLine), true);
}

Outcome Run(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  return Spawn(Words(program, arguments), false);
}

Outcome Run(const std::wstring& program, const std::vector<std::wstring>& arguments, std::string& output) {
  return Spawn(Words(program, arguments), false, &output);
}

// The program is started by a short-lived middle process, so that it is no child of this one
// and nothing has to wait for it; a pipe that closes when the program starts brings back the
// system error of a failed start.
Outcome Start(const std::wstring& program) {
  Outcome outcome;
  if (StartCommandLine(program).empty()) {
    outcome.systemError = kErrInvalidParam;
    return outcome;
  }
  std::string path = WideToAnsi(program);  // prepared before fork: the children only call the system
  char* argv[] = {path.data(), nullptr};
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) {
    outcome.systemError = LastSystemError();
    return outcome;
  }
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::close(report[0]);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);  // inherit nothing; an old kernel keeps them
      ::execve(argv[0], argv, environ);
      const int error = errno;
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    if (child < 0) {
      const int error = errno;
      (void)!::write(report[1], &error, sizeof error);
    }
    ::_exit(0);
  }
  const uint32_t forkError = middle < 0 ? LastSystemError() : 0;
  ::close(report[1]);
  if (middle < 0) {
    ::close(report[0]);
    outcome.systemError = forkError;
    return outcome;
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    outcome.systemError = static_cast<uint32_t>(error);
    return outcome;
  }
  outcome.started = true;
  return outcome;
}

Outcome RunElevated(const std::wstring& file, const std::wstring& parameters, int show) {
  (void)show;
  std::vector<std::wstring> arguments = SplitCommandLine(parameters);
  if (IsElevated()) return Run(file, arguments);
  arguments.insert(arguments.begin(), file);
  return Run(L"pkexec", arguments);
}

bool IsElevated() { return ::geteuid() == 0; }

}  // namespace plat::process
