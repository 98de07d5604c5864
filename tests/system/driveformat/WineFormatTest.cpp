// The Windows build's drive format, run under Wine against the Linux daemon over loopback TCP:
// the public unit it formats holds one partition with an exFAT volume that fsck.exfat and blkid
// accept.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "DaemonProcess.h"
#include "TempDir.h"
#include "../../unit/filesystem/FatOracle.h"

namespace daemontest {
namespace {

// The byte offset of the formatted partition in the public unit's backing file. 0x8000 is 64
// sectors of 512 bytes, which matches the start=64 the table dump is checked for.
constexpr uint64_t kPartitionStart = 0x8000;

TEST(WineDriveFormat, ExfatSecurityVolumeLandsInTheUnit) {
  if (!std::filesystem::exists(WINE_DRIVE_FORMAT))
    GTEST_SKIP() << "no Windows program at " << WINE_DRIVE_FORMAT << " (build the mingw preset first)";
  // The && chain exits non-zero at the first tool that is missing, so the test skips unless all
  // three are on PATH.
  if (fatoracle::RunTool("command -v wine && command -v fsck.exfat && command -v blkid").exitCode != 0)
    GTEST_SKIP() << "wine, exfatprogs and blkid are needed";

  testsupport::TempDir dir;
  Daemon daemon((dir / "state").string(), "tcp:127.0.0.1:0");
  ASSERT_EQ(daemon.Address().rfind("tcp:127.0.0.1:", 0), 0u) << daemon.Output();
  const Finished status = Ctl(daemon.Address(), {"status"});
  ASSERT_EQ(status.exitCode, 0) << status.output;
  const auto answer = nlohmann::json::parse(status.output, nullptr, false);
  ASSERT_FALSE(answer.is_discarded()) << status.output;
  unsigned physical = 0;
  std::string backing;
  uint64_t bytes = 0;
  // Takes the index, backing file and size of the public unit on the first disk. If several units
  // are public, the last one wins; a physical index still 0 means none was found.
  for (const auto& unit : answer["disks"][0]["units"]) {
    if (unit["kind"] == "public") {
      physical = unit["physical_index"].get<unsigned>();
      backing = unit["backing_file"].get<std::string>();
      bytes = unit["bytes"].get<uint64_t>();
    }
  }
  ASSERT_NE(physical, 0u) << status.output;

  ::setenv("ZARNET_EMULATOR", daemon.Address().c_str(), 1);
  // The first start of a Wine prefix takes a while.
  std::string log = "Z:" + (dir / "lib.log").string();  // the log, in Wine's view of the host's root
  // Backslashes finish the Windows form of the path. The test later checks that the log exists on
  // the host side, which proves the Z: mapping held.
  std::replace(log.begin(), log.end(), '/', '\\');
  // NameTokenFile is called with true just before the Wine run and with false right after it, so
  // only the format program runs between the two calls.
  NameTokenFile((dir / "state").string(), true);
  const Finished run = RunProgram({WINE_RUN, WINE_DRIVE_FORMAT, std::to_string(physical), log}, 300);
  ::unsetenv("ZARNET_EMULATOR");
  NameTokenFile((dir / "state").string(), false);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(std::filesystem::exists(dir / "lib.log")) << log;
  ASSERT_NE(run.output.find("progress 100"), std::string::npos) << run.output;
  ASSERT_NE(run.output.find("formatted"), std::string::npos) << run.output;

  const auto table = fatoracle::DumpTable(backing);
  EXPECT_NE(table.output.find("start=          64, size="), std::string::npos) << table.output;
  EXPECT_NE(table.output.find("type=c"), std::string::npos) << table.output;
  const auto part = dir / "part.img";
  // Copies the unit from the partition's start to its end into part.img, so that fsck.exfat (with
  // -n, making no repairs) and blkid judge the volume on its own.
  fatoracle::ExtractRange(backing, kPartitionStart, bytes - kPartitionStart, part);
  const auto fsck = fatoracle::RunTool("fsck.exfat -n " + fatoracle::Quoted(part));
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  const auto probe = fatoracle::RunTool("blkid -p " + fatoracle::Quoted(part));
  EXPECT_NE(probe.output.find("TYPE=\"exfat\""), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("LABEL=\"Security\""), std::string::npos) << probe.output;
}

}  // namespace
}  // namespace daemontest
