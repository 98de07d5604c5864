// Sparse disk images and the external FAT tools (fsck.fat, mdir, sfdisk) that judge them.
// Linux only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

// Built by appending: GCC 12 at -O3 reports a false -Wrestrict for "'" + std::string.
inline std::string Quoted(const std::filesystem::path& p) {
  std::string quoted(1, '\'');
  quoted += p.string();
  quoted += '\'';
  return quoted;
}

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

// Copies [offset, offset + length) of `from` into a new sparse file `to`, written ranges only
// (SEEK_DATA / SEEK_HOLE), so that a large image that is mostly holes stays quick to copy.
inline void ExtractRange(const std::filesystem::path& from, unsigned long long offset, unsigned long long length,
                         const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0) << from;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0) << to;
  ASSERT_EQ(::ftruncate(out, static_cast<off_t>(length)), 0);
  const off_t end = static_cast<off_t>(offset + length);
  std::vector<char> buffer(1 << 20);
  for (off_t at = static_cast<off_t>(offset); at < end;) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0 || data >= end) break;  // only a hole is left
    const off_t hole = std::min<off_t>(::lseek(in, data, SEEK_HOLE), end);
    for (off_t pos = data; pos < hole;) {
      const size_t n = static_cast<size_t>(std::min<off_t>(hole - pos, static_cast<off_t>(buffer.size())));
      ASSERT_EQ(::pread(in, buffer.data(), n, pos), static_cast<ssize_t>(n));
      ASSERT_EQ(::pwrite(out, buffer.data(), n, pos - static_cast<off_t>(offset)), static_cast<ssize_t>(n));
      pos += static_cast<off_t>(n);
    }
    at = hole;
  }
  ::close(in);
  ::close(out);
}

inline ToolResult DumpTable(const std::filesystem::path& disk) { return RunTool("sfdisk --dump " + Quoted(disk)); }

}  // namespace fatoracle
