// The Windows build of the Emu backend, run under Wine, against the Linux daemon over loopback TCP.
#include <cstdlib>
#include <filesystem>

#include "DaemonProcess.h"
#include "TempDir.h"

namespace daemontest {
namespace {

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
  }
  return false;
}

// Reads until `marker` shows up, the stream ends or `seconds` pass; true when it showed up.
bool ReadUntil(int fd, std::string& output, const std::string& marker, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (output.find(marker) == std::string::npos && std::chrono::steady_clock::now() < end) {
    if (!ReadSome(fd, output, 200)) break;
  }
  return output.find(marker) != std::string::npos;
}

TEST(WineClientTest, TheWindowsBuildReachesTheDaemonOverTcp) {
  if (!std::filesystem::exists(WINE_EMU_CLIENT))
    GTEST_SKIP() << "no Windows client at " << WINE_EMU_CLIENT << " (build the mingw preset first)";
  if (!OnPath("wine")) GTEST_SKIP() << "wine is not installed";

  testsupport::TempDir dir;
  Daemon daemon((dir / "state").string(), "tcp:127.0.0.1:0");
  ASSERT_EQ(daemon.Address().rfind("tcp:127.0.0.1:", 0), 0u) << daemon.Output();

  ::setenv("ZARNET_EMULATOR", daemon.Address().c_str(), 1);
  NameTokenFile((dir / "state").string(), true);
  int fd = -1;
  const pid_t pid = Spawn({WINE_RUN, WINE_EMU_CLIENT}, fd);
  ::unsetenv("ZARNET_EMULATOR");
  NameTokenFile((dir / "state").string(), false);
  ASSERT_GT(pid, 0);
  std::string output;
  // The first start of a Wine prefix takes a while.
  const bool waiting = ReadUntil(fd, output, "waiting for events", 180);
  EXPECT_TRUE(waiting) << output;
  if (waiting) {
    EXPECT_EQ(Ctl(daemon.Address(), {"unplug"}).exitCode, 0);
    EXPECT_EQ(Ctl(daemon.Address(), {"plug"}).exitCode, 0);
  }
  ReadUntil(fd, output, "PASSED\n", 60);
  ::kill(pid, SIGTERM);  // no-op when it has ended
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("PASSED"), std::string::npos) << output;
  EXPECT_EQ(output.find("FAIL "), std::string::npos) << output;
}

}  // namespace
}  // namespace daemontest
