// Starting programs on Linux: posix_spawn with an argument vector, never a shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "../Platform.h"
#include "Process.h"

extern char** environ;

namespace plat::process {
namespace {

Outcome Spawn(const std::vector<std::wstring>& words, bool quietStreams) {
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
  if (quietStreams) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    outcome.systemError = static_cast<uint32_t>(error);
    return outcome;
  }
  outcome.started = true;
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
  std::vector<std::wstring> words;
  words.reserve(arguments.size() + 1);
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  return Spawn(words, false);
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
