// The unit format against the in-process emulated disk. The volume it leaves is judged by outside
// tools: sfdisk reads the partition table, fsck.fat checks the file system and mdir lists it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "Disk.h"
#include "DiskState.h"
#include "ForwardingDevice.h"
#include "Host.h"
#include "InProcBackend.h"
#include "LogTexts.h"
#include "TempDir.h"
#include "../../unit/sectors/LogRecord.h"

namespace {

namespace lt = ardeno::logtext;

constexpr char kCd = 'D';      // the CD-ROM unit (LUN 0)
constexpr char kPublic = 'E';  // the public unit (LUN 1)
constexpr unsigned kCdSectors = 65536;
constexpr unsigned long long kPartitionOffset = 128 * 512;

// A file descriptor closed when it goes.
struct Fd {
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

// Runs a shell command; its output (both streams) and exit status.
struct Outcome {
  int status;
  std::string output;
};
Outcome Shell(const std::string& command) {
  Outcome outcome{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return outcome;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) outcome.output.append(chunk, n);
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Copies the data extents of `from` past `offset` into a sparse file of the same remaining length,
// so that a large unit that is mostly holes stays quick to copy.
bool CopyFrom(const std::filesystem::path& from, unsigned long long offset, const std::filesystem::path& to) {
  const Fd in(open(from.c_str(), O_RDONLY));
  const Fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  if (in.fd < 0 || out.fd < 0) return false;
  const off_t size = lseek(in.fd, 0, SEEK_END);
  if (size < static_cast<off_t>(offset) || ftruncate(out.fd, size - static_cast<off_t>(offset)) != 0) return false;
  std::vector<char> buffer(1 << 20);
  for (off_t at = static_cast<off_t>(offset); at < size;) {
    const off_t data = lseek(in.fd, at, SEEK_DATA);
    if (data < 0) break;  // only a hole is left
    const off_t hole = lseek(in.fd, data, SEEK_HOLE);
    for (off_t p = data; p < hole;) {
      const ssize_t n = pread(in.fd, buffer.data(), static_cast<size_t>(std::min<off_t>(hole - p, 1 << 20)), p);
      if (n <= 0 || pwrite(out.fd, buffer.data(), static_cast<size_t>(n), p - static_cast<off_t>(offset)) != n)
        return false;
      p += n;
    }
    at = hole;
  }
  return true;
}

std::vector<unsigned char> ReadAt(const std::filesystem::path& file, unsigned long long offset, size_t length) {
  std::vector<unsigned char> bytes(length);
  const Fd fd(open(file.c_str(), O_RDONLY));
  if (fd.fd < 0 || pread(fd.fd, bytes.data(), length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length))
    bytes.clear();
  return bytes;
}

bool WriteAt(const std::filesystem::path& file, unsigned long long offset, const std::vector<unsigned char>& bytes) {
  const Fd fd(open(file.c_str(), O_WRONLY));
  return fd.fd >= 0 && pwrite(fd.fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                           static_cast<ssize_t>(bytes.size());
}

// Fills the start of a unit's image with a recognisable pattern and returns it.
std::vector<unsigned char> FillWithPattern(const std::filesystem::path& file, unsigned seed) {
  std::vector<unsigned char> pattern(256 * 1024);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(i % seed + 1);
  if (!WriteAt(file, 0, pattern)) pattern.clear();
  return pattern;
}

uint32_t Le(const std::vector<unsigned char>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return v;
}

// The sectors the format clears, read from the boot sector it wrote: up to the end of the root
// directory (FAT16: 32 sectors; FAT32: one cluster).
unsigned ZeroCount(const std::vector<unsigned char>& boot) {
  const bool fat32 = Le(boot, 22, 2) == 0;
  const unsigned fatSize = fat32 ? Le(boot, 36, 4) : Le(boot, 22, 2);
  return 128 + Le(boot, 14, 2) + 2 * fatSize + (fat32 ? boot[13] : 32u);
}

struct Report {
  unsigned percent;
  void* user;
  unsigned tag;
};
std::vector<Report> reports;
void Record(unsigned percent, void* user, unsigned tag) { reports.push_back({percent, user, tag}); }

class UnitFormatTest : public ::testing::Test {
 protected:
  // The CD-ROM unit (LUN 0), the public unit (LUN 1) of `publicSectors` and a small secure unit.
  void Start(unsigned publicSectors) {
    emu::DiskState fresh = emu::FactoryState(1);
    fresh.luns = {{0, kCdSectors, emu::kUnitCdRom},
                  {kCdSectors, publicSectors, emu::kUnitPublic},
                  {kCdSectors + publicSectors, 8192, emu::kUnitSecure}};
    fresh.mediumSectors = uint64_t{kCdSectors} + publicSectors + 8192;
    host = emu::InstallInProcess(dir.path() / "disk", {}, &fresh);
    InitArdenoUsbAppA_ArdenoAPI((dir / "lib.log").string().c_str(), 1, 1);
    SetEncryMode(0);
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    reports.clear();
  }
  void TearDown() override {
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    plat::Install(nullptr);
  }
  std::filesystem::path Unit(int lun) const {
    return host->DiskByNumber(1)->Folder() / ("lun" + std::to_string(lun) + ".img");
  }
  // The log written since the last call.
  std::string NewLog() {
    std::ifstream log(dir / "lib.log", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(log)), {});
    std::string fresh = text.substr(std::min(logSeen, text.size()));
    logSeen = text.size();
    return fresh;
  }
  // The public unit's partition, copied out for the file-system tools.
  std::filesystem::path Partition() {
    const auto path = dir / "partition.img";
    EXPECT_TRUE(CopyFrom(Unit(1), kPartitionOffset, path));
    return path;
  }
  // Checks the public unit as the outside tools see it: one partition of `type` from sector 128
  // over the rest of the unit, a clean file system, and the label in the root directory and both
  // boot sector copies (blank-padded; "NO NAME" when there is none).
  void ExpectVolume(unsigned sectors, const char* type, const std::string& label, const char* fsType) {
    const Outcome table = Shell("sfdisk --dump " + Unit(1).string());
    EXPECT_EQ(table.status, 0) << table.output;
    const std::regex entry(": start=\\s*128, size=\\s*" + std::to_string(sectors - 128) + ", type=" + type + "\n");
    EXPECT_TRUE(std::regex_search(table.output, entry)) << table.output;
    EXPECT_EQ(std::count(table.output.begin(), table.output.end(), '='), 3) << "one partition:\n" << table.output;

    const auto partition = Partition();
    const Outcome check = Shell("fsck.fat -n " + partition.string());
    EXPECT_EQ(check.status, 0) << check.output;
    const Outcome list = Shell("mdir -i " + partition.string() + " ::");
    EXPECT_EQ(list.status, 0) << list.output;
    const std::string shown = label.empty() ? "Volume in drive : has no label" : "Volume in drive : is " + label;
    EXPECT_NE(list.output.find(shown), std::string::npos) << list.output;

    const bool fat32 = std::string(fsType) == "FAT32   ";
    const std::string padded = label.empty() ? "NO NAME    " : (label + std::string(11 - label.size(), ' '));
    for (const unsigned copy : fat32 ? std::vector<unsigned>{0, 6} : std::vector<unsigned>{0}) {
      const auto boot = ReadAt(partition, copy * 512ull, 512);
      ASSERT_EQ(boot.size(), 512u);
      const size_t at = fat32 ? 71 : 43;
      EXPECT_EQ(std::string(boot.begin() + at, boot.begin() + at + 11), padded) << "boot sector copy at " << copy;
      EXPECT_EQ(std::string(boot.begin() + at + 11, boot.begin() + at + 19), fsType);
    }
  }
  std::vector<unsigned char> Boot() const { return ReadAt(Unit(1), kPartitionOffset, 512); }

  testsupport::TempDir dir;
  std::shared_ptr<emu::Host> host;
  size_t logSeen = 0;
};

// FAT16 up to 0x400000 sectors, FAT32 above; each through one of the four narrow forms.
struct VolumeCase {
  unsigned sectors;
  const char* type;
  const char* fsType;
  const char* label;
  unsigned (*format)(const char* label);
};

class UnitFormatVolumeTest : public UnitFormatTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(UnitFormatVolumeTest, LeavesAVolumeTheToolsAccept) {
  const VolumeCase& c = GetParam();
  Start(c.sectors);
  ASSERT_EQ(c.format(c.label), 0u) << NewLog();
  ExpectVolume(c.sectors, c.type, c.label, c.fsType);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, UnitFormatVolumeTest,
    ::testing::Values(
        VolumeCase{65536, "6", "FAT16   ", "ELEVEN_CHRS",
                   [](const char* l) { return FormatExByLetterA_ArdenoAPI(kPublic, 1, l, nullptr, nullptr, 0); }},
        VolumeCase{0x400000, "6", "FAT16   ", "EDGE16",
                   [](const char* l) { return FormatDevExByLetterA_ArdenoAPI(kPublic, 1, l, nullptr, nullptr, 0); }},
        VolumeCase{0x400001, "b", "FAT32   ", "edge 32",
                   [](const char* l) { return FormatByLetterA_ArdenoAPI(kPublic, l, nullptr, nullptr, 0); }},
        VolumeCase{0x400001, "b", "FAT32   ", "",
                   [](const char* l) { return FormatDevByLetterA_ArdenoAPI(kPublic, l, nullptr, nullptr, 0); }}));

// A unit above some 68 GiB has more than 0x8000 sectors before its data area: all of them are
// cleared, so stale bytes where the second FAT and the root directory go do not survive.
TEST_F(UnitFormatTest, LargeFat32UnitIsClearedUpToItsRootDirectory) {
  constexpr unsigned kSectors = 0xA000000;  // 80 GiB
  Start(kSectors);
  std::vector<unsigned char> garbage(16384 * 512);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(0xA5 ^ (i * 7));
  ASSERT_TRUE(WriteAt(Unit(1), 0x7F00 * 512ull, garbage));
  ASSERT_EQ(FormatDevExByLetterA_ArdenoAPI(kPublic, 1, "LARGE", nullptr, nullptr, 0), 0u) << NewLog();
  ASSERT_GT(ZeroCount(Boot()), 0x8000u + 64) << "the unit must reach past the first 0x8000 sectors";
  ASSERT_LT(ZeroCount(Boot()), 0x7F00u + 16384) << "the garbage must cover the end of the root directory";
  ExpectVolume(kSectors, "b", "LARGE", "FAT32   ");
}

TEST_F(UnitFormatTest, RefusesBadArgumentsBeforeWritingAnything) {
  Start(65536);
  const std::vector<unsigned char> pattern = FillWithPattern(Unit(1), 251);
  ASSERT_FALSE(pattern.empty());
  NewLog();
  const std::string param = testsupport::LogRecord("FormatExByLetterA_ArdenoAPI", lt::kBadParam);
  const std::string param2 = testsupport::LogRecord("FormatExByLetterA_ArdenoAPI", lt::kBadParam2);

  struct LabelCase {
    const char* label;
    const std::string& record;
  };
  std::vector<LabelCase> cases{{nullptr, param}, {"TWELVE_BYTES", param}, {"A.B", param2}};
  std::vector<std::string> forbidden;
  for (const char c : std::string("*+=[]:;\"\\|<>,.?/")) forbidden.push_back(std::string("AB") + c);
  for (const std::string& label : forbidden) cases.push_back({label.c_str(), param2});
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.label == nullptr ? "null" : c.label);
    EXPECT_EQ(FormatExByLetterA_ArdenoAPI(kPublic, 1, c.label, Record, nullptr, 0), 12u);
    const std::string log = NewLog();
    EXPECT_NE(log.find(c.record), std::string::npos) << log;
    EXPECT_EQ(log.find(testsupport::LogRecord("FormatExByLetterA_ArdenoAPI", lt::kOpeningDisk)), std::string::npos);
  }
  EXPECT_EQ(FormatExByLetterA_ArdenoAPI(kPublic, 6, "OK", nullptr, nullptr, 0), 12u);
  EXPECT_EQ(FormatExByLetterA_ArdenoAPI('1', 1, "OK", nullptr, nullptr, 0), 12u);
  EXPECT_EQ(FormatExByLetterW_ArdenoAPI(L'1', 1, L"OK", nullptr, nullptr, 0), 12u);
  EXPECT_EQ(FormatByLetterA_ArdenoAPI(kPublic, "A.B", nullptr, nullptr, 0), 12u);
  EXPECT_EQ(FormatDevByLetterW_ArdenoAPI(L'E', nullptr, nullptr, nullptr, 0), 12u);
  UnInitArdenoUsbApp_ArdenoAPI();
  EXPECT_EQ(FormatExByLetterA_ArdenoAPI(kPublic, 1, "OK", nullptr, nullptr, 0), 14u);
  EXPECT_EQ(FormatByLetterA_ArdenoAPI(kPublic, "OK", nullptr, nullptr, 0), 14u);

  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(ReadAt(Unit(1), 0, pattern.size()), pattern) << "the unit was written to";
}

TEST_F(UnitFormatTest, CdRomUnitIsRefusedAfterTheImagesAreBuilt) {
  Start(65536);
  const std::vector<unsigned char> pattern = FillWithPattern(Unit(0), 253);
  ASSERT_FALSE(pattern.empty());
  NewLog();
  EXPECT_EQ(FormatExByLetterA_ArdenoAPI(kCd, 0, "CD", Record, nullptr, 0), 11u);
  EXPECT_NE(NewLog().find(testsupport::LogRecord("FormatExByLetterA_ArdenoAPI", lt::kFormatImagesBuilt)),
            std::string::npos);
  // By letter: the CD-ROM letter shows LUN 0.
  EXPECT_EQ(FormatDevByLetterA_ArdenoAPI(kCd, "CD", Record, nullptr, 0), 11u);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(ReadAt(Unit(0), 0, pattern.size()), pattern) << "the CD-ROM unit was written to";
}

TEST_F(UnitFormatTest, ReportsProgressOverTheClearedSectorsAndSeventeenSteps) {
  Start(65536);
  int context = 0;
  ASSERT_EQ(FormatExByLetterA_ArdenoAPI(kPublic, 1, "STEPS", Record, &context, 77), 0u);
  const unsigned z = ZeroCount(Boot());
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().percent, 100 / (z + 17));
  EXPECT_EQ(reports.back().percent, 100u);
  // The first step, one report per cleared chunk of 64 sectors, two per boot sector copy and FAT
  // pair, and the end.
  EXPECT_EQ(reports.size(), 1 + (z + 63) / 64 + 4 + 1);
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].user, &context);
    EXPECT_EQ(reports[i].tag, 77u);
    if (i > 0) {
      EXPECT_GE(reports[i].percent, reports[i - 1].percent) << "report " << i;
    }
  }
  // The forms without a LUN pass 0 on as the tag.
  reports.clear();
  ASSERT_EQ(FormatByLetterA_ArdenoAPI(kPublic, "STEPS", Record, &context, 77), 0u);
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::all_of(reports.begin(), reports.end(), [](const Report& r) { return r.tag == 0; }));
}

TEST_F(UnitFormatTest, LetterFormsFormatTheUnitTheLetterShows) {
  Start(65536);
  ASSERT_EQ(FormatByLetterW_ArdenoAPI(L'E', L"WIDE", nullptr, nullptr, 0), 0u) << NewLog();
  ExpectVolume(65536, "6", "WIDE", "FAT16   ");
  ASSERT_EQ(FormatExByLetterW_ArdenoAPI(L'E', 1, L"WIDE EX", nullptr, nullptr, 0), 0u) << NewLog();
  ExpectVolume(65536, "6", "WIDE EX", "FAT16   ");
  ASSERT_EQ(FormatDevExByLetterW_ArdenoAPI(L'E', 1, L"", nullptr, nullptr, 0), 0u) << NewLog();
  ExpectVolume(65536, "6", "", "FAT16   ");
  // A letter that shows nothing: the LUN read's own answer.
  unsigned char lun = 0;
  const unsigned missing = GetLunByLetterA_ArdenoAPI('Q', &lun);
  ASSERT_NE(missing, 0u);
  EXPECT_EQ(FormatByLetterA_ArdenoAPI('Q', "Q", nullptr, nullptr, 0), missing);
}

TEST_F(UnitFormatTest, DevFormsUseOnlyTheVendorBlockCommands) {
  Start(65536);
  emu::FaultBook& faults = host->DiskByNumber(1)->Faults();
  // Every standard block write refused: the vendor forms do not notice.
  const uint32_t standard = faults.Add({0, emu::FaultType::kCheckCondition, "write10", 0, 0, 1.0, 0});
  EXPECT_EQ(FormatDevExByLetterA_ArdenoAPI(kPublic, 1, "VENDOR", nullptr, nullptr, 0), 0u) << NewLog();
  EXPECT_EQ(FormatDevByLetterA_ArdenoAPI(kPublic, "VENDOR", nullptr, nullptr, 0), 0u) << NewLog();
  EXPECT_EQ(FormatExByLetterA_ArdenoAPI(kPublic, 1, "STANDARD", nullptr, nullptr, 0), 1u);
  EXPECT_NE(NewLog().find(testsupport::LogRecord("FormatExByLetterA_ArdenoAPI", lt::kFormatClearFailed)),
            std::string::npos);
  ASSERT_TRUE(faults.Remove(standard));
  faults.Add({0, emu::FaultType::kCheckCondition, "vendor-write", 0, 0, 1.0, 0});
  EXPECT_EQ(FormatByLetterA_ArdenoAPI(kPublic, "STANDARD", nullptr, nullptr, 0), 0u) << NewLog();
  EXPECT_EQ(FormatDevExByLetterA_ArdenoAPI(kPublic, 1, "VENDOR", nullptr, nullptr, 0), 1u);
  ExpectVolume(65536, "6", "STANDARD", "FAT16   ");
}

TEST_F(UnitFormatTest, EachWriteAndReadIsTriedThreeTimes) {
  Start(65536);
  ASSERT_EQ(FormatExByLetterA_ArdenoAPI(kPublic, 1, "FIRST", nullptr, nullptr, 0), 0u);
  const unsigned chunks = (ZeroCount(Boot()) + 63) / 64;
  emu::FaultBook& faults = host->DiskByNumber(1)->Faults();
  NewLog();

  // Two failures are survived.
  faults.Add({0, emu::FaultType::kCheckCondition, "write10", 0, 2, 1.0, 0});
  faults.Add({0, emu::FaultType::kCheckCondition, "read10", 3, 2, 1.0, 0});
  EXPECT_EQ(FormatExByLetterA_ArdenoAPI(kPublic, 1, "SECOND", nullptr, nullptr, 0), 0u) << NewLog();
  EXPECT_TRUE(faults.Rules().empty());

  struct FailureCase {
    const char* command;
    uint32_t skip;  // commands of that kind that pass first
    const wchar_t* text;
  };
  const FailureCase failures[] = {
      {"write10", chunks, lt::kMbrWriteFailed},          // the master boot record
      {"read10", chunks + 1, lt::kBootReadFailed},       // the first boot sector
      {"write10", chunks + 7, lt::kFatWriteFailed},      // the first FAT
      {"read10", chunks + 9, lt::kLabelReadFailed},      // the label sector
      {"vendor-write", 5, lt::kFormatClearFailed},       // a chunk of the clearing
  };
  for (const FailureCase& f : failures) {
    SCOPED_TRACE(f.command + std::string(" after ") + std::to_string(f.skip));
    faults.Clear();
    // Four failures in a row: the third try is the last, so one is left over.
    faults.Add({0, emu::FaultType::kCheckCondition, f.command, f.skip, 4, 1.0, 0});
    const bool vendor = std::string(f.command).rfind("vendor", 0) == 0;
    const unsigned result = vendor ? FormatDevExByLetterA_ArdenoAPI(kPublic, 1, "THIRD", nullptr, nullptr, 0)
                                   : FormatExByLetterA_ArdenoAPI(kPublic, 1, "THIRD", nullptr, nullptr, 0);
    EXPECT_EQ(result, 1u);
    const auto rules = faults.Rules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].fired, 3u);
    const std::string name = vendor ? "FormatDevExByLetterA_ArdenoAPI" : "FormatExByLetterA_ArdenoAPI";
    const std::string log = NewLog();
    EXPECT_NE(log.find(testsupport::LogRecord(name.c_str(), f.text)), std::string::npos) << log;
  }
}

// Forwards to the emulator, but the first read-back of sector 0 comes back with a byte changed.
class CorruptingDevice final : public testsupport::ForwardingDevice {
 public:
  explicit CorruptingDevice(std::unique_ptr<plat::Device> inner, int& corruptions)
      : ForwardingDevice(std::move(inner)), corruptions_(corruptions) {}
  plat::ScsiReply ScsiPassThrough(const plat::ScsiRequest& request) override {
    const plat::ScsiReply reply = inner().ScsiPassThrough(request);
    const auto& b = request.cdb;
    const bool sectorZero = b[0] == 0x28 && b[2] == 0 && b[3] == 0 && b[4] == 0 && b[5] == 0 && b[7] == 0 && b[8] == 1;
    if (sectorZero && reply.completed && reply.scsiStatus == 0 && corruptions_ > 0) {
      --corruptions_;
      static_cast<unsigned char*>(request.data)[510] ^= 0xFF;
    }
    return reply;
  }

 private:
  int& corruptions_;
};

class CorruptingBackend final : public testsupport::ForwardingBackend {
 public:
  explicit CorruptingBackend(std::shared_ptr<emu::Host> host)
      : ForwardingBackend(std::make_shared<emu::InProcBackend>(std::move(host))) {}
  const char* Name() const override { return "corrupting"; }
  int corruptions = 1;

 private:
  std::unique_ptr<plat::Device> Wrap(std::unique_ptr<plat::Device> device) override {
    return std::make_unique<CorruptingDevice>(std::move(device), corruptions);
  }
};

TEST_F(UnitFormatTest, ASectorThatReadsBackDifferentAnswers110) {
  Start(65536);
  auto backend = std::make_shared<CorruptingBackend>(host);
  plat::Install(backend);
  NewLog();
  EXPECT_EQ(FormatExByLetterA_ArdenoAPI(kPublic, 1, "MBR", nullptr, nullptr, 0), 110u);
  EXPECT_EQ(backend->corruptions, 0);
  const std::string log = NewLog();
  EXPECT_NE(log.find(testsupport::LogRecord("FormatExByLetterA_ArdenoAPI", lt::kMbrCompareFailed)), std::string::npos)
      << log;
  EXPECT_EQ(log.find(testsupport::LogRecord("FormatExByLetterA_ArdenoAPI", lt::kMbrDone)), std::string::npos);
}

}  // namespace
