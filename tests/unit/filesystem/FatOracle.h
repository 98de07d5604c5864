// Sparse disk images and the external FAT tools (fsck.fat, mdir, sfdisk) that judge them.
// Linux only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fatoracle {

struct ToolResult {
  int exitCode = -1;
  std::string output;
};

// Runs a command line of the test's own making and collects its output.
inline ToolResult RunTool(const std::string& commandLine) {
  ToolResult result;
  FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A file of `bytes` zero bytes that takes no room.
inline void MakeSparse(const std::filesystem::path& p, unsigned long long bytes) {
  std::filesystem::remove(p);
  { std::FILE* f = std::fopen(p.c_str(), "wb"); if (f) std::fclose(f); }
  std::filesystem::resize_file(p, bytes);
}

inline void WriteAt(const std::filesystem::path& p, unsigned long long offset, const void* data, size_t length) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(::pwrite(fd, data, length, static_cast<off_t>(offset)), static_cast<ssize_t>(length));
  ::close(fd);
}

// fsck.fat in check-only mode: exit code 0 means no fault found.
inline ToolResult CheckVolume(const std::filesystem::path& volume) {
  return RunTool("fsck.fat -n " + Quoted(volume));
}

inline ToolResult ListRoot(const std::filesystem::path& disk, unsigned long long byteOffset) {
  return RunTool("MTOOLS_SKIP_CHECK=1 mdir -i " + Quoted(disk) + "@@" + std::to_string(byteOffset) + " ::");
}

inline ToolResult DumpTable(const std::filesystem::path& disk) { return RunTool("sfdisk --dump " + Quoted(disk)); }

}  // namespace fatoracle
