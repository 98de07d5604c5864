// The volume format's steps over a scripted target: retries, pauses, the FAT32-to-NTFS rule, the
// check of the file-system name, and the labels each file system holds.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "DiskFormat/DiskFormat.h"
#include "DiskFormat/DiskFormatInternal.h"
#include "VirtualTime.h"

namespace df = plat::diskformat;

namespace {

// Records every step it is asked for, in order, so tests can compare the whole sequence, and its
// public fields script each step's outcome.
class ScriptedTarget : public df::VolumeTarget {
 public:
  // The post-decrement counts down on every open, so with 3 the fourth open is the first to
  // succeed.
  int openFailures = 0;  // the first n opens fail
  uint64_t bytes = 64 << 20;
  bool dismountFails = false;
  // Each name read pops the front, and once the queue is empty, reading the name fails with error
  // 21.
  std::deque<std::string> names;  // what the volume declares after each run
  std::vector<uint32_t> formattedAs;
  std::vector<std::string> steps;

  df::Failure Open() override {
    steps.push_back("open");
    return openFailures-- > 0 ? df::Failure{"CreateFile", 32} : df::Failure{};
  }
  df::Failure Size(uint64_t& b) override {
    steps.push_back("size");
    b = bytes;
    return {};
  }
  df::Failure Dismount() override {
    steps.push_back("dismount");
    return dismountFails ? df::Failure{"FSCTL_DISMOUNT_VOLUME", 5} : df::Failure{};
  }
  df::Failure Load() override {
    steps.push_back("load");
    return {};
  }
  df::Failure Format(uint32_t fileSystem, const df::FormatRequest&, df::Failure& routine) override {
    steps.push_back("format");
    formattedAs.push_back(fileSystem);
    // While more than one name remains queued, the routine failure 1117 is reported through the
    // out parameter.
    if (names.size() > 1) routine = {"FormatExCallback", 1117};
    // The record always names FormatEx with system error 0, and the first test's kFormatted result
    // shows FormatVolume accepts that.
    return {"FormatEx", 0};
  }
  df::Failure FileSystemName(std::string& name) override {
    steps.push_back("name");
    if (names.empty()) return {"GetVolumeInformation", 21};
    name = names.front();
    names.pop_front();
    return {};
  }
};

class FormatSteps : public ::testing::Test {
 protected:
  df::FormatResult Run(ScriptedTarget& target, uint32_t fileSystem) {
    df::FormatRequest request;
    request.fileSystem = fileSystem;
    // Every event FormatVolume reports is kept in order, for Kinds and for the checks on values
    // and text.
    return df::FormatVolume(target, request, [this](const df::FormatEvent& e) { events.push_back(e); });
  }
  std::vector<df::FormatEvent::Kind> Kinds() const {
    std::vector<df::FormatEvent::Kind> kinds;
    for (const auto& e : events) kinds.push_back(e.kind);
    return kinds;
  }
  std::vector<df::FormatEvent> events;
  testsupport::VirtualTime time;
};

using K = df::FormatEvent::Kind;

TEST_F(FormatSteps, AFirstTrySuccessReports80And90AndPausesAsTheSystemNeeds) {
  ScriptedTarget target;
  target.openFailures = 3;
  target.names = {"exFAT"};
  EXPECT_EQ(Run(target, df::kExfat), df::kFormatted);
  EXPECT_EQ(target.steps, (std::vector<std::string>{"open", "open", "open", "open", "size", "dismount", "load",
                                                     "format", "name"}));
  // The three failed opens give the three 50 ms pauses, and the 100 and 500 ms pauses come from
  // the later steps.
  EXPECT_EQ(time.PausesMs(), (std::vector<unsigned>{50, 50, 50, 100, 500, 500}));
  EXPECT_EQ(Kinds(), (std::vector<K>{K::kProgress, K::kProgress, K::kFormatTried}));
  EXPECT_EQ(events[0].value, 80u);
  EXPECT_EQ(events[1].value, 90u);
}

TEST_F(FormatSteps, Fat32FromThirtyTwoGiBFormatsNtfsAndAcceptsIt) {
  // The boundary is 32 GiB: one sector under it formats as FAT32, while exactly 32 GiB formats as
  // NTFS and then accepts the name NTFS.
  for (const uint64_t bytes : {(32ull << 30) - 512, 32ull << 30}) {
    ScriptedTarget target;
    target.bytes = bytes;
    const bool large = bytes >= (32ull << 30);
    target.names = {large ? "NTFS" : "FAT32"};
    EXPECT_EQ(Run(target, df::kFat32), df::kFormatted) << bytes;
    EXPECT_EQ(target.formattedAs, (std::vector<uint32_t>{large ? uint32_t{df::kNtfs} : uint32_t{df::kFat32}}));
  }
}

TEST_F(FormatSteps, ThreeTriesThenFailureWithEveryTryLogged) {
  ScriptedTarget target;
  // An NTFS request reads RAW, then FAT32, then no name, so all three tries fail.
  target.names = {"RAW", "FAT32"};  // then the name cannot be read
  EXPECT_EQ(Run(target, df::kNtfs), df::kFormatFailed);
  EXPECT_EQ(target.formattedAs.size(), 3u);
  // The routine failure appears only on the first try, while two names are still queued.
  EXPECT_EQ(Kinds(), (std::vector<K>{K::kProgress, K::kProgress, K::kRoutineFailed, K::kFormatTried,
                                     K::kWrongFileSystem, K::kFormatTried, K::kWrongFileSystem, K::kFormatTried,
                                     K::kNameFailed}));
  EXPECT_EQ(events[4].text, "RAW");
  EXPECT_EQ(events[8].failure.systemError, 21u);
  EXPECT_EQ(events[8].value, 2u);
}

TEST_F(FormatSteps, AVolumeThatNeverOpensOrWillNotDismountEndsWith1) {
  ScriptedTarget never;
  never.openFailures = 1000;
  EXPECT_EQ(Run(never, df::kExfat), df::kFormatNoTarget);
  // 100 opens with 99 pauses means no pause follows the hundredth try.
  EXPECT_EQ(never.steps.size(), 100u);
  EXPECT_EQ(time.PausesMs(), std::vector<unsigned>(99, 50)) << "50 ms between the tries";
  ASSERT_EQ(Kinds(), std::vector<K>{K::kRequestFailed});
  EXPECT_STREQ(events[0].failure.request, "CreateFile");

  events.clear();
  ScriptedTarget busy;
  busy.dismountFails = true;
  // A failed dismount ends the run before any format is attempted.
  EXPECT_EQ(Run(busy, df::kExfat), df::kFormatNoTarget);
  EXPECT_EQ(busy.formattedAs.size(), 0u);
  EXPECT_STREQ(events.back().failure.request, "FSCTL_DISMOUNT_VOLUME");
}

TEST_F(FormatSteps, AnUnknownFileSystemFormatsNothing) {
  ScriptedTarget target;
  target.names = {"exFAT"};
  // 3 is not a file system FormatVolume knows, so nothing is formatted; FormatLetter rejects '1'
  // as a bad letter.
  EXPECT_EQ(Run(target, 3), df::kFormatFailed);
  EXPECT_TRUE(target.formattedAs.empty());
  EXPECT_EQ(df::FormatLetter('1', {}, nullptr), df::kFormatBadLetter);
}

TEST(DriveFormatLabels, EachFileSystemHoldsItsOwnLength) {
  struct Case {
    df::FileSystem fileSystem;
    std::wstring label;
    bool fits;
  };
  // FAT32 holds 11 characters, exFAT holds 11 UTF-16 units whatever their UTF-8 length, and NTFS
  // holds 32; an empty label fits, and an unknown file system sets no limit.
  const Case cases[] = {
      {df::kFat32, L"SECURITY123", true},  {df::kFat32, L"SECURITY1234", false},
      {df::kExfat, L"Security123", true},  {df::kExfat, L"Security1234", false},
      {df::kExfat, L"\u00e9t\u00e9 \u00e0 Paris", true},  // 11 units, more than 11 bytes in UTF-8
      {df::kNtfs, std::wstring(32, L'n'), true}, {df::kNtfs, std::wstring(33, L'n'), false},
      {df::kExfat, L"", true},
      {static_cast<df::FileSystem>(7), std::wstring(100, L'x'), true},
  };
  for (const Case& c : cases) EXPECT_EQ(df::LabelFits(c.fileSystem, c.label), c.fits) << c.fileSystem;
}

}  // namespace
