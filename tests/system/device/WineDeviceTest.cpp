// The Windows build of the device library under Wine, against the Linux daemon over loopback TCP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "DaemonProcess.h"
#include "TempDir.h"

namespace {

// A daemon is started on loopback port 0, so the system picks a free port. Its address reaches the
// Windows client through ZARNET_EMULATOR, and the test passes only if the client exits 0 with all
// four of its tests passed and none skipped.
TEST(WineDevice, TheWindowsLibraryWorksAgainstTheDaemon) {
  if (!std::filesystem::exists(WINE_DEVICE_CLIENT))
    GTEST_SKIP() << "no Windows client at " << WINE_DEVICE_CLIENT << " (build the mingw preset first)";
  testsupport::TempDir dir;
  daemontest::Daemon daemon((dir / "state").string(), "tcp:127.0.0.1:0");
  ASSERT_EQ(daemon.Address().rfind("tcp:127.0.0.1:", 0), 0u) << daemon.Output();
  ::setenv("ZARNET_EMULATOR", daemon.Address().c_str(), 1);
  int fd = -1;
  // The variable is set only around Spawn, so the child inherits it and nothing later in this
  // process sees it.
  const pid_t pid = daemontest::Spawn({WINE_RUN, WINE_DEVICE_CLIENT, "--gtest_color=no"}, fd);
  ::unsetenv("ZARNET_EMULATOR");
  ASSERT_GT(pid, 0);
  std::string output;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  // Output is gathered until ReadSome reports nothing more or 240 seconds have passed; waitpid
  // then collects the exit status.
  while (std::chrono::steady_clock::now() < end && daemontest::ReadSome(fd, output, 500)) {
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // The count has to match the four TEST_F in the client. A client that skipped for want of an
  // address would still exit 0, which is why SKIPPED is looked for too.
  EXPECT_NE(output.find("[  PASSED  ] 4 tests"), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

}  // namespace
