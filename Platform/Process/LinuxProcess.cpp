// Starting programs on Linux: posix_spawn with an argument vector, never a shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

Outcome RunElevated(const std::wstring& file, const std::wstring& parameters, int show) {
  (void)show;
  std::vector<std::wstring> arguments = SplitCommandLine(parameters);
  if (IsElevated()) return Run(file, arguments);
  arguments.insert(arguments.begin(), file);
  return Run(L"pkexec", arguments);
}

bool IsElevated() { return ::geteuid() == 0; }

}  // namespace plat::process
