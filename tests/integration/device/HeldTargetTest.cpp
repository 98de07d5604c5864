// The operations built from other operations (the unit format, the image writers, the copy, the
// drive format, the secure-unit unlock and lock, the scans and searches) work on the target they
// hold or find: the letter's volume is opened once, and every record they write, also for a step
// that failed inside them, is under the export the caller called.
#include <gtest/gtest.h>

#include <cwchar>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "Disk.h"
#include "DiskState.h"
#include "InProcBackend.h"
#include "LogTexts.h"
#include "TempDir.h"

namespace {

namespace lt = ardeno::logtext;

constexpr char kCd = 'D';      // the CD-ROM unit (LUN 0)
constexpr char kPublic = 'E';  // the public unit (LUN 1)

// Forwards to the emulator and counts the opens of every path.
class OpenCountingBackend final : public plat::Backend {
 public:
  explicit OpenCountingBackend(std::shared_ptr<emu::Host> host) : inner_(std::move(host)) {}
  const char* Name() const override { return "open-counting"; }
  uint32_t LogicalDrives() override { return inner_.LogicalDrives(); }
  int DriveTypeOf(char letter) override { return inner_.DriveTypeOf(letter); }
  char SystemDriveLetter() override { return inner_.SystemDriveLetter(); }
  std::unique_ptr<plat::Device> Open(const std::string& path, const plat::OpenOptions& options,
                                     uint32_t& systemError) override {
    ++opens[path];
    return inner_.Open(path, options, systemError);
  }
  std::map<std::string, int> opens;

 private:
  emu::InProcBackend inner_;
};

class HeldTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = emu::InstallInProcess(dir.path() / "disk");
    backend = std::make_shared<OpenCountingBackend>(host);
    plat::Install(backend);
    InitArdenoUsbAppA_ArdenoAPI((dir / "lib.log").string().c_str(), 1, 1);
    SetEncryMode(0);
  }
  void TearDown() override {
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    plat::Install(nullptr);
  }
  // The opens of a letter's volume since the last call.
  int NewOpens(char letter) {
    const int n = backend->opens[plat::VolumePath(letter)];
    backend->opens.clear();
    return n;
  }
  // The log written since the last call.
  std::string NewLog() {
    std::ifstream log(dir / "lib.log", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    std::string fresh = text.substr(std::min(logSeen, text.size()));
    logSeen = text.size();
    return fresh;
  }
  // The exports that records of `log` are written under.
  static std::set<std::string> ExportsNamed(const std::string& log) {
    static const std::regex tag(R"(:   (\w+_(Ardeno|Dulk)API)---)");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), tag); it != std::sregex_iterator(); ++it)
      names.insert((*it)[1].str());
    return names;
  }
  std::string Image(size_t bytes) {
    const auto path = dir / "image.iso";
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < bytes; ++i) out.put(static_cast<char>(i * 13));
    return path.string();
  }
  emu::FaultBook& Faults() { return host->DiskByNumber(1)->Faults(); }
  void FailOnce(const char* command, uint32_t skip = 0) {
    Faults().Add({0, emu::FaultType::kCheckCondition, command, skip, 1, 1.0, 0});
  }

  testsupport::TempDir dir;
  std::shared_ptr<emu::Host> host;
  std::shared_ptr<OpenCountingBackend> backend;
  size_t logSeen = 0;
};

TEST_F(HeldTargetTest, UnitFormatOpensTheVolumeOnce) {
  NewOpens(kPublic);
  ASSERT_EQ(FormatExByLetterA_ArdenoAPI(kPublic, 1, "HELD", nullptr, nullptr, 0), 0u) << NewLog();
  EXPECT_EQ(NewOpens(kPublic), 1) << "the attribute and the unit record are read on the open volume";
  EXPECT_EQ(ExportsNamed(NewLog()), std::set<std::string>{"FormatExByLetterA_ArdenoAPI"});

  ASSERT_EQ(FormatDevByLetterA_ArdenoAPI(kPublic, "HELD", nullptr, nullptr, 0), 0u) << NewLog();
  EXPECT_EQ(NewOpens(kPublic), 2) << "the LUN read by letter, then the volume";
  EXPECT_EQ(ExportsNamed(NewLog()), std::set<std::string>{"FormatDevByLetterA_ArdenoAPI"});
}

TEST_F(HeldTargetTest, UnitWriterOpensTheVolumeOnce) {
  const std::string image = Image(70000);
  NewOpens(kPublic);
  ASSERT_EQ(WriteISOExByLetterA_DulkAPI(kPublic, 1, image.c_str(), nullptr, 0, 0, 0), 0u) << NewLog();
  EXPECT_EQ(NewOpens(kPublic), 1);
  EXPECT_EQ(WriteISOByLetterA_ArdenoAPI(kCd, image.c_str(), nullptr, 0, 0), 0u) << NewLog();
  EXPECT_EQ(NewOpens(kCd), 2) << "the capacity read by letter, then the volume";
  EXPECT_EQ(ExportsNamed(NewLog()),
            (std::set<std::string>{"WriteISOExByLetterA_DulkAPI", "WriteISOByLetterA_ArdenoAPI"}));
}

TEST_F(HeldTargetTest, DevicePathWriterHoldsItsHandle) {
  const std::string image = Image(70000);  // three chunks and the flush on one handle
  NewOpens(kCd);
  ASSERT_EQ(WriteISOByDescA_ArdenoAPI(L"\\\\?\\D:", kCd, image.c_str(), nullptr, nullptr), 0u) << NewLog();
  EXPECT_EQ(NewOpens(kCd), 2) << "the capacity read by letter, then the device path";
  EXPECT_EQ(ExportsNamed(NewLog()), std::set<std::string>{});
  EXPECT_EQ(WriteISOByDescA_ArdenoAPI(L"\\\\?\\Q:", kCd, image.c_str(), nullptr, nullptr), 1u);
  EXPECT_EQ(ExportsNamed(NewLog()), std::set<std::string>{"WriteISOByDescA_ArdenoAPI"})
      << "a device path that does not open is logged once, under the writer's name";
}

// A read-error record for the pass-through result 1, up to where it names the target: a handle's
// value is not known to the test.
std::wstring ReadError(const wchar_t* format, char letter = 0) {
  wchar_t text[128];
  std::swprintf(text, 128, format, 1, static_cast<wint_t>(letter));
  const std::wstring record(text);
  return letter != 0 ? record : record.substr(0, record.rfind(L"= ") + 2);
}

// A step that fails inside an operation is logged under the caller's export, with that step's
// own text, and its result is the caller's.
struct InnerFailure {
  const char* name;     // the export called
  const char* command;  // the bridge command that fails
  uint32_t skip;        // commands of that kind that pass first
  unsigned result;
  std::wstring record;  // the start of a record the failure leaves under the caller's name
  // nullptr: no bridge command fails, the operation fails on its own.
  unsigned (*call)(const std::string& image);
};

void PrintTo(const InnerFailure& f, std::ostream* os) { *os << f.name << " with " << f.command << " failing"; }

class HeldTargetFailureTest : public HeldTargetTest, public ::testing::WithParamInterface<InnerFailure> {};

TEST_P(HeldTargetFailureTest, IsLoggedUnderTheCallersExport) {
  const InnerFailure& f = GetParam();
  const std::string image = Image(4096);
  NewLog();
  if (f.command != nullptr) FailOnce(f.command, f.skip);
  EXPECT_EQ(f.call(image), f.result);
  EXPECT_TRUE(Faults().Rules().empty()) << "the failing step was not reached";
  const std::string log = NewLog();
  std::string record = std::string(f.name) + "---" + plat::WideToAnsi(f.record);
  if (record.back() == '\n') record.pop_back();
  EXPECT_NE(log.find(record), std::string::npos) << record << " in\n" << log;
  EXPECT_EQ(ExportsNamed(log), std::set<std::string>{f.name}) << log;
}

unsigned Unlock(const std::string&) {
  ArdenoDevUserInfo info{};
  return UnlockSecurityPartByLetterA_ArdenoAPI(kCd, "admin", deploy::Get().factoryPassword.c_str(), &info, 7, 88);
}

unsigned Lock(const std::string&) {
  ArdenoDevUserInfo info{};
  return LockSecurityPartByLetterA_ArdenoAPI(kCd, "admin", &info, 7, 88);
}

// The device id of the disk, read before the step under test fails (it passes one device-id).
unsigned DiskId() {
  unsigned id = 0;
  EXPECT_EQ(GetDevIdByLetterA_ArdenoAPI(kCd, &id), 0u);
  return id;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

INSTANTIATE_TEST_SUITE_P(
    Steps, HeldTargetFailureTest,
    ::testing::Values(
        // The unit record, read on the held volume after the attribute (each reads the LUN table).
        InnerFailure{"FormatExByLetterA_ArdenoAPI", "lun-table-read", 1, 5, ReadError(lt::kReadErrorHandle),
                     [](const std::string&) {
                       return FormatExByLetterA_ArdenoAPI(kPublic, 1, "X", nullptr, nullptr, 0);
                     }},
        InnerFailure{"FormatByLetterA_ArdenoAPI", "lun-number", 0, 5, ReadError(lt::kReadErrorLetter, kPublic),
                     [](const std::string&) { return FormatByLetterA_ArdenoAPI(kPublic, "X", nullptr, nullptr, 0); }},
        InnerFailure{"WriteISOExByLetterA_DulkAPI", "lun-table-read", 0, 5, ReadError(lt::kReadErrorHandle),
                     [](const std::string& image) {
                       return WriteISOExByLetterA_DulkAPI(kPublic, 1, image.c_str(), nullptr, 0, 0, 0);
                     }},
        InnerFailure{"WriteISOByLetterA_ArdenoAPI", "read-capacity", 0, 8, lt::kScsiNotSupported,
                     [](const std::string& image) {
                       return WriteISOByLetterA_ArdenoAPI(kCd, image.c_str(), nullptr, 0, 0);
                     }},
        InnerFailure{"UnlockSecurityPartByLetterA_ArdenoAPI", "login", 0, 5, ReadError(lt::kReadErrorLetter, kCd),
                     &Unlock},
        InnerFailure{"LockSecurityPartByLetterA_ArdenoAPI", "device-id", 0, 5, ReadError(lt::kReadErrorLetter, kCd),
                     &Lock},
        // The search after the switch: the letter whose device id fails is passed over, the next
        // walk finds the disk.
        InnerFailure{"UnlockSecurityPartByLetterA_ArdenoAPI", "device-id", 1, 0, ReadError(lt::kReadErrorLetter, kCd),
                     &Unlock},
        // The capacity, read by letter inside the copy and the device-path writer.
        InnerFailure{"CopyFileByLetterW_ArdenoAPI", "read-capacity", 0, 1, lt::kScsiNotSupported,
                     [](const std::string& image) {
                       return CopyFileByLetterW_ArdenoAPI(L'E', Wide(image).c_str(), nullptr, nullptr, 0);
                     }},
        InnerFailure{"WriteISOByDescA_ArdenoAPI", "read-capacity", 0, 1, lt::kScsiNotSupported,
                     [](const std::string& image) {
                       return WriteISOByDescA_ArdenoAPI(L"\\\\?\\D:", kCd, image.c_str(), nullptr, nullptr);
                     }},
        // The scans and searches: a letter or drive whose query fails does not match.
        InnerFailure{"EnumArdenoDevByLetterA_ArdenoAPI", "device-id", 0, 0, ReadError(lt::kReadErrorLetter, kCd),
                     [](const std::string&) {
                       char letters[26] = {};
                       unsigned count = 26;
                       return EnumArdenoDevByLetterA_ArdenoAPI(letters, &count, 7, 88);
                     }},
        InnerFailure{"FindDevByLetterA_ArdenoAPI", "device-id", 1, 0, ReadError(lt::kReadErrorLetter, kCd),
                     [](const std::string&) {
                       char letter = 0;
                       return FindDevByLetterA_ArdenoAPI(DiskId(), &letter, 20);
                     }},
        InnerFailure{"EnumDevByLetterA_ArdenoAPI", "private-inquiry", 0, 0, lt::kScsiNotSupported,
                     [](const std::string&) {
                       char letters[26] = {};
                       unsigned count = 0;
                       return EnumDevByLetterA_ArdenoAPI(letters, &count, 88, 5);
                     }},
        InnerFailure{"EnumArdenoDevByPhysical_ArdenoAPI", "device-id", 1, 1, ReadError(lt::kReadErrorHandle),
                     [](const std::string&) {
                       unsigned index = 0;
                       return EnumArdenoDevByPhysical_ArdenoAPI(&index, 0, DiskId(), 88);
                     }},
        // The drive format called through its short form: the table that cannot be cleared on a
        // drive that is not there.
        InnerFailure{"FormatDevByPhysicalW_ArdenoAPI", nullptr, 0, 1, lt::kDriveWipeFailed,
                     [](const std::string&) {
                       return FormatDevByPhysicalW_ArdenoAPI(9, 0, L"X", nullptr, nullptr, 0);
                     }}));

}  // namespace
