// The whole-drive format on an emulated disk: the table and the file system that land in the
// unit's backing file are what sfdisk, blkid and the file-system checkers accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "DiskState.h"
#include "Host.h"
#include "InProcBackend.h"
#include "TempDir.h"
#include "VirtualTime.h"
#include "../../unit/filesystem/FatOracle.h"

namespace {

// Byte offset of the partition inside the unit's backing file: 0x8000 bytes is 32768, or 64
// sectors of 512, which is the "start= 64" that sfdisk reports below.
constexpr uint64_t kPartitionStart = 0x8000;

// One progress callback as the library made it. The defaulted == lets a whole sequence of calls be
// compared with a single EXPECT_EQ.
struct Call {
  unsigned percent;
  void* context;
  unsigned tag;
  bool operator==(const Call&) const = default;
};
// A global, because Record is handed over as a plain function pointer and cannot capture. SetUp
// clears it, and so does each refusal case.
std::vector<Call> g_calls;
void Record(unsigned percent, void* context, unsigned tag) { g_calls.push_back({percent, context, tag}); }

class DriveFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fatoracle::RunTool("command -v mkfs.exfat && command -v fsck.exfat && command -v blkid && command -v sfdisk")
            .exitCode != 0)
      GTEST_SKIP() << "exfatprogs, blkid and sfdisk are needed";
    // The three units in 512-byte sectors: CD-ROM 2 MiB, public 131072 sectors (64 MiB), secure 4
    // MiB.
    emu::DiskState fresh = emu::FactoryState(1);
    // A 64 MiB public unit: big enough for FAT32's cluster count, small enough to be quick.
    fresh.luns = {{0, 4096, emu::kUnitCdRom}, {4096, 131072, emu::kUnitPublic}, {135168, 8192, emu::kUnitSecure}};
    host = emu::InstallInProcess(dir / "disk", {}, &fresh);
    // Keeps the public unit. If none is presented, physicalIndex stays 0, which the next line
    // rejects. Index 0 is also the system's drive in the refusal cases.
    for (const auto& u : host->Units()) {
      if (u.kind == emu::kUnitPublic) unit = u;
    }
    ASSERT_NE(unit.physicalIndex, 0u);
    // The library logs to lib.log, which Log() reads back so that a failed assertion shows what
    // the library wrote.
    InitArdenoUsbAppA_ArdenoAPI((dir / "lib.log").string().c_str(), 1, 1);
    g_calls.clear();
  }
  void TearDown() override {
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    plat::Install(nullptr);
  }
  // The unit's partition, extracted from its backing file.
  std::filesystem::path Partition() {
    const auto part = dir / "part.img";
    // From the partition start to the end of the unit: 67108864 - 32768 bytes for the 64 MiB unit.
    fatoracle::ExtractRange(unit.backingFile, kPartitionStart, unit.bytes - kPartitionStart, part);
    return part;
  }
  std::string Log() {
    std::ifstream in(dir / "lib.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  testsupport::VirtualTime time;  // the format's pauses are not waited out
  testsupport::TempDir dir;
  std::shared_ptr<emu::Host> host;
  emu::PresentedUnit unit;
};

TEST_F(DriveFormatTest, ExfatSecurityVolumeOnOnePartitionWithEveryProgressStep) {
  int context = 0;
  // File system 2 is exFAT here. The context pointer and the tag 77 come back unchanged in each of
  // the five progress steps.
  ASSERT_EQ(FormatDevByPhysicalW_ArdenoAPI(unit.physicalIndex, 2, L"Security", Record, &context, 77), 0u) << Log();
  EXPECT_EQ(g_calls, (std::vector<Call>{{35, &context, 77}, {60, &context, 77}, {80, &context, 77},
                                        {90, &context, 77}, {100, &context, 77}}));

  const auto dump = fatoracle::DumpTable(unit.backingFile);
  ASSERT_EQ(dump.exitCode, 0) << dump.output;
  EXPECT_NE(dump.output.find("label: dos"), std::string::npos) << dump.output;
  // 131008 = 131072 - 64: the single partition fills the unit after the 64-sector gap, with type c
  // even for exFAT.
  EXPECT_NE(dump.output.find("start=          64, size=      131008, type=c"), std::string::npos) << dump.output;
  // Looks for a second "start=" after the first. Finding none means the table has exactly one
  // partition.
  EXPECT_EQ(dump.output.find("start=", dump.output.find("start=") + 1), std::string::npos) << "one partition";

  const auto part = Partition();
  // -n checks without changing anything, so exit code 0 means the volume has no errors.
  const auto fsck = fatoracle::RunTool("fsck.exfat -n " + fatoracle::Quoted(part));
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  const auto probe = fatoracle::RunTool("blkid " + fatoracle::Quoted(part));
  EXPECT_NE(probe.output.find("LABEL=\"Security\""), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("TYPE=\"exfat\""), std::string::npos) << probe.output;
}

TEST_F(DriveFormatTest, Fat32AndNtfsThroughTheNarrowAndWideForms) {
  if (fatoracle::RunTool("command -v mkfs.vfat && command -v fsck.fat && command -v mkfs.ntfs").exitCode != 0)
    GTEST_SKIP() << "dosfstools and ntfs-3g are needed";
  // An earlier exFAT volume must not survive into the next format.
  ASSERT_EQ(FormatDevByPhysicalW_ArdenoAPI(unit.physicalIndex, 2, L"OLD", nullptr, nullptr, 0), 0u);
  // The narrow form, with a null context and tag 5, still reports all five steps. File system 1
  // gives a vfat volume.
  ASSERT_EQ(FormatDevByPhysicalA_ArdenoAPI(unit.physicalIndex, 1, "ZARNET", Record, nullptr, 5), 0u) << Log();
  EXPECT_EQ(g_calls.size(), 5u);
  auto part = Partition();
  const auto fsck = fatoracle::RunTool("fsck.fat -n " + fatoracle::Quoted(part));
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  auto probe = fatoracle::RunTool("blkid " + fatoracle::Quoted(part));
  EXPECT_NE(probe.output.find("LABEL=\"ZARNET\""), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("TYPE=\"vfat\""), std::string::npos) << probe.output;
  // The earlier exFAT signature must be gone, or blkid would still name it.
  EXPECT_EQ(probe.output.find("exfat"), std::string::npos) << probe.output;

  // File system 0 gives NTFS.
  ASSERT_EQ(FormatDevByPhysicalW_ArdenoAPI(unit.physicalIndex, 0, L"Security", nullptr, nullptr, 0), 0u) << Log();
  part = Partition();
  probe = fatoracle::RunTool("blkid " + fatoracle::Quoted(part));
  EXPECT_NE(probe.output.find("LABEL=\"Security\""), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("TYPE=\"ntfs\""), std::string::npos) << probe.output;
}

TEST_F(DriveFormatTest, RefusalsLeaveTheDiskAsItWas) {
  ASSERT_EQ(FormatDevByPhysicalW_ArdenoAPI(unit.physicalIndex, 2, L"Security", nullptr, nullptr, 0), 0u);
  // The table as it stands after a good format. Every refusal below must leave it byte for byte
  // the same, and the volume still exFAT.
  const auto before = fatoracle::DumpTable(unit.backingFile).output;
  struct Case {
    unsigned index;
    unsigned fileSystem;
    const wchar_t* label;
  };
  const Case cases[] = {
      {0, 2, L"Security"},                                            // the system's drive
      {unit.physicalIndex, 2, nullptr},                               // no label
      {unit.physicalIndex, 2, L"Security1234"},                       // 12 characters for exFAT
      {unit.physicalIndex, 1, L"\u00c9T\u00c9"},                      // not in the FAT code page here
  };
  for (const Case& c : cases) {
    g_calls.clear();
    // Each case is refused with 12 before the first progress step, so no callback fires.
    EXPECT_EQ(FormatDevByPhysicalW_ArdenoAPI(c.index, c.fileSystem, c.label, Record, nullptr, 0), 12u) << c.index;
    EXPECT_TRUE(g_calls.empty());
  }
  EXPECT_EQ(FormatDevByPhysicalA_ArdenoAPI(unit.physicalIndex, 2, nullptr, nullptr, nullptr, 0), 12u);
  // The long form with a null label is refused with the same 12.
  EXPECT_EQ(FormatPhysicalDrive_ArdenoAPI(unit.physicalIndex, 4096, 2, 1, nullptr, 0, nullptr, nullptr, 0), 12u);
  EXPECT_EQ(fatoracle::DumpTable(unit.backingFile).output, before);
  const auto probe = fatoracle::RunTool("blkid " + fatoracle::Quoted(Partition()));
  EXPECT_NE(probe.output.find("TYPE=\"exfat\""), std::string::npos) << probe.output;

  while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
  // Once uninitialised, valid arguments give 14, while an invalid index still gives 12: the
  // arguments are checked before the init state.
  EXPECT_EQ(FormatDevByPhysicalW_ArdenoAPI(unit.physicalIndex, 2, L"Security", Record, nullptr, 0), 14u);
  EXPECT_EQ(FormatDevByPhysicalW_ArdenoAPI(0, 2, L"Security", Record, nullptr, 0), 12u) << "arguments first";
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(DriveFormatTest, AnUnknownFileSystemFailsAllFourAttempts) {
  // File system 3 gives 1006. Progress stops at 90, and 100 is never reported.
  ASSERT_EQ(FormatDevByPhysicalW_ArdenoAPI(unit.physicalIndex, 3, L"Security", Record, nullptr, 9), 1006u);
  EXPECT_EQ(g_calls, (std::vector<Call>{{35, nullptr, 9}, {60, nullptr, 9}, {80, nullptr, 9}, {90, nullptr, 9}}));
  // The table was still written: the partition exists, but holds no file system.
  const auto dump = fatoracle::DumpTable(unit.backingFile);
  // The table step comes before the file-system step, so the partition is there even though the
  // file system failed.
  EXPECT_NE(dump.output.find("type=c"), std::string::npos) << dump.output;
  // -p makes blkid probe the partition's bytes directly, so no TYPE means no file-system signature
  // at all.
  const auto probe = fatoracle::RunTool("blkid -p " + fatoracle::Quoted(Partition()));
  EXPECT_EQ(probe.output.find("TYPE="), std::string::npos) << probe.output;
}

TEST_F(DriveFormatTest, ADriveThatIsNotThereFailsTheWipe) {
  // Physical drive 9 does not exist, so only the 35 step is reported. The log holds both the wipe
  // failure and the failed open behind it.
  EXPECT_EQ(FormatDevByPhysicalW_ArdenoAPI(9, 2, L"Security", Record, nullptr, 0), 1u);
  EXPECT_EQ(g_calls, (std::vector<Call>{{35, nullptr, 0}}));
  const std::string log = Log();
  EXPECT_NE(log.find("Clear file system failed"), std::string::npos) << log;
  EXPECT_NE(log.find("Request Open failed, aPhysicalDriveNum = 9"), std::string::npos) << log;
}

TEST_F(DriveFormatTest, LaterAttemptsReportNothingBetween35And100) {
  // A format tool that fails its first three runs: the first attempt's tries all fail, the
  // second attempt succeeds.
  const auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  const auto count = dir / "runs";
  {
    std::ofstream script(bin / "mkfs.exfat");
    // Each run appends a line to the runs file. While that file has three lines or fewer the
    // script fails with a message on stderr, and after that it hands over to the real tool.
    script << "#!/bin/sh\necho x >> '" << count.string() << "'\n"
           << "[ $(wc -l < '" << count.string() << "') -le 3 ] && { echo refusing on purpose >&2; exit 1; }\n"
           << "exec /usr/sbin/mkfs.exfat \"$@\"\n";
  }
  // Owner read, write and execute, so the wrapper can be run.
  std::filesystem::permissions(bin / "mkfs.exfat", std::filesystem::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  const unsigned result = FormatDevByPhysicalW_ArdenoAPI(unit.physicalIndex, 2, L"Security", Record, nullptr, 1);
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(result, 0u) << Log();
  // The same five steps as a first-try success: the retries add no progress calls between 35 and
  // 100.
  EXPECT_EQ(g_calls, (std::vector<Call>{{35, nullptr, 1}, {60, nullptr, 1}, {80, nullptr, 1}, {90, nullptr, 1},
                                        {100, nullptr, 1}}));
  std::ifstream runs(count);
  const std::string text((std::istreambuf_iterator<char>(runs)), {});
  // Four runs in all: three refused and the one that succeeded.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  const std::string log = Log();
  EXPECT_NE(log.find("Format run, ErrCode = 1, Retry = 2"), std::string::npos) << log;
  // What the failing tool wrote goes to the log, not to this process's streams.
  EXPECT_NE(log.find("mkfs.exfat said: refusing on purpose"), std::string::npos) << log;
  // The run that finally succeeded left an exFAT volume.
  const auto probe = fatoracle::RunTool("blkid " + fatoracle::Quoted(Partition()));
  EXPECT_NE(probe.output.find("TYPE=\"exfat\""), std::string::npos) << probe.output;
}

}  // namespace
