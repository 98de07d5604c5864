// Runs secdisk-emu as a child process for the system tests: the daemon, and its control client.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Emu/EmuProtocol.h"
#include "Platform.h"

extern char** environ;

namespace daemontest {

struct Finished {
  int exitCode = -1;
  std::string output;
};

// Starts `argv`; its standard output (and error) comes through `outFd`.
inline pid_t Spawn(const std::vector<std::string>& args, int& outFd) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  outFd = pipeFds[0];
  return pid;
}

// Reads what is there within `ms`; false at the end of the stream.
inline bool ReadSome(int fd, std::string& into, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return true;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  into.append(buffer, static_cast<size_t>(n));
  return true;
}

// Runs a program to its end (at most `seconds`) and collects its output.
inline Finished RunProgram(const std::vector<std::string>& args, int seconds = 60) {
  Finished f;
  int fd = -1;
  const pid_t pid = Spawn(args, fd);
  if (pid < 0) return f;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end && ReadSome(fd, f.output, 100)) {
  }
  ::close(fd);
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    f.output += "\n[killed after the time limit]";
    return f;
  }
  f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

// The daemon: started by the constructor, stopped (SIGTERM, then waited for) by Stop or the
// destructor. Address() is what it reports it listens on.
// Names the daemon's token file (state folder `state`) for the programs started next: in Wine's
// view of the host's root when `wine`, else as it is.
inline void NameTokenFile(const std::string& state, bool wine) {
  std::string file = state + "/" + plat::emuwire::kTokenFileName;
  if (wine) {
    file = "Z:" + file;
    for (char& c : file) c = c == '/' ? '\\' : c;
  }
  ::setenv("ZARNET_EMULATOR_TOKEN_FILE", file.c_str(), 1);
}

class Daemon {
 public:
  Daemon(const std::string& state, const std::string& listen, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{SECDISK_EMU, "serve", "--state", state, "--reenumerate-ms", "50"};
    if (!listen.empty()) {
      args.push_back("--listen");
      args.push_back(listen);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = Spawn(args, fd_);
    // Over TCP the daemon admits clients that show its token: this process, the control client
    // and the programs it starts read it from the file the daemon writes.
    if (listen.rfind("tcp:", 0) == 0) NameTokenFile(state, false);
    const std::string marker = "listening on ";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      if (!ReadSome(fd_, output_, 100)) break;
      const size_t at = output_.find(marker);
      const size_t eol = at == std::string::npos ? at : output_.find('\n', at);
      if (eol != std::string::npos) {
        address_ = output_.substr(at + marker.size(), eol - at - marker.size());
        break;
      }
    }
  }
  ~Daemon() { Stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  const std::string& Address() const { return address_; }
  const std::string& Output() const { return output_; }
  pid_t Pid() const { return pid_; }

  // Stops the daemon; its exit code (-1 when it had to be killed).
  int Stop() {
    if (pid_ <= 0) return exitCode_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (WIFSIGNALED(status)) output_ += "[ended by signal " + std::to_string(WTERMSIG(status)) + "]\n";
        break;
      }
      // After the end of its output the process may take a moment to be reaped.
      if (!ReadSome(fd_, output_, 50)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (exitCode_ == -2) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      exitCode_ = -1;
    }
    while (ReadSome(fd_, output_, 100)) {
    }
    ::close(fd_);
    pid_ = -1;
    return exitCode_;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
  std::string address_;
  int exitCode_ = -2;
};

// secdisk-emu ctl --connect ADDRESS args...
inline Finished Ctl(const std::string& address, std::vector<std::string> args) {
  std::vector<std::string> all{SECDISK_EMU, "ctl", "--connect", address};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(all);
}

// The letter of the first drive of `type` the backend shows; 0 when none.
inline char LetterOfType(plat::Backend& b, int type) {
  const uint32_t mask = b.LogicalDrives();
  for (char l = 'D'; l <= 'Z'; ++l) {
    if ((mask & (1u << (l - 'A'))) && b.DriveTypeOf(l) == type) return l;
  }
  return 0;
}

inline std::unique_ptr<plat::Device> OpenType(plat::Backend& b, int type) {
  uint32_t error = 0;
  const char letter = LetterOfType(b, type);
  if (letter == 0) return nullptr;
  return b.Open(plat::VolumePath(letter), {}, error);
}

}  // namespace daemontest
