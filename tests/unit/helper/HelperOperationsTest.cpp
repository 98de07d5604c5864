// The libraries' operations end to end through the privileged helper: every pass-through of this
// process fails as the system refuses WRITE BUFFER to an ordinary user (EPERM), so each command
// block goes to a helper process, which passes it (or not) to the emulated disk through the
// emulator's server. The disk's state shows what the operations did.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "FP_Qiv_APP_API.h"
#include "ForwardingDevice.h"
#include "InProcBackend.h"
#include "Linux/HelperChannel.h"
#include "Linux/LinuxBackend.h"
#include "Log/MyLog.h"
#include "Server.h"
#include "TempDir.h"

namespace {

constexpr unsigned kDevTypes = 88;
constexpr unsigned kDriveTypes = 7;

// Every device this backend opens sends its command blocks through a Linux device whose SG_IO is
// refused; its other calls reach the emulated unit directly.
class RefusingBackend final : public testsupport::ForwardingBackend {
 public:
  using ForwardingBackend::ForwardingBackend;
  std::atomic<int> refused{0};

 private:
  class RefusingDevice final : public testsupport::ForwardingDevice {
   public:
    RefusingDevice(std::unique_ptr<plat::Device> inner, std::atomic<int>& refused)
        : ForwardingDevice(std::move(inner)),
          linux_(-1, Path(),
                 [&refused](int, unsigned long, void*) {
                   ++refused;
                   errno = EPERM;
                   return -1;
                 },
                 "/sys", "/") {}
    plat::ScsiReply ScsiPassThrough(const plat::ScsiRequest& request) override { return linux_.ScsiPassThrough(request); }

   private:
    plat::linuxsys::LinuxDevice linux_;
  };
  std::unique_ptr<plat::Device> Wrap(std::unique_ptr<plat::Device> device) override {
    return std::make_unique<RefusingDevice>(std::move(device), refused);
  }
};

class HelperOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::HostOptions options;
    options.disk.module.touchInterval = std::chrono::milliseconds(5);
    options.disk.module.verifyDelay = std::chrono::milliseconds(0);
    options.disk.module.enrollSamples = 3;
    const emu::DiskState fresh = emu::FactoryState(1);
    host = emu::InstallInProcess(dir / "disk1", std::move(options), &fresh);
    disk = host->DiskByNumber(1);

    std::string error;
    server = std::make_unique<emu::Server>(host, emu::ControlContext{dir.path()});
    ASSERT_TRUE(server->Listen("unix:" + (dir / "emu.sock").string(), error)) << error;
    serving = std::thread([this] { server->Serve(); });
    // The seat's helper, and the administrator's for what the seat's helper leaves to it.
    channel = std::make_shared<plat::linuxsys::HelperProcessChannel>(
        std::vector<std::string>{HELPER_EMU_SERVE, "--connect", server->Address()},
        std::vector<std::string>{HELPER_EMU_SERVE, "--connect", server->Address(), "--admin"});
    plat::linuxsys::InstallPrivilegedChannel(channel);
    backend = std::make_shared<RefusingBackend>(std::make_shared<emu::InProcBackend>(host));
    plat::Install(backend);
    InitArdenoUsbAppW_ArdenoAPI((dir / "lib.log").wstring().c_str(), 1, 1);
  }
  void TearDown() override {
    FPModuleState = 0;
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    MyInitLogW(nullptr, 0);
    plat::Install(nullptr);
    plat::linuxsys::InstallPrivilegedChannel(nullptr);
    channel.reset();  // ends the helper
    if (server) server->Stop();
    if (serving.joinable()) serving.join();
  }
  char LetterOfKind(uint8_t kind) {
    for (const auto& u : host->Units()) {
      if (u.kind == kind) return u.letter;
    }
    return 0;
  }
  // The disk's letter once the secure unit is presented, and a data key for it that the disk takes.
  void NextDataKey(char& letter, std::vector<unsigned char>& key) {
    ASSERT_EQ(FindDevByLetterA_ArdenoAPI(disk->State().deviceId, &letter, 5), 0u);
    unsigned status = 0;
    ASSERT_EQ(GetStatusByLetterA_ArdenoAPI(letter, &status), 0u);
    key.assign(512, 0);
    std::memcpy(key.data() + 1, &status, 4);
  }
  std::string Password() const { return deploy::Get().factoryPassword; }
  // Every pass-through went to the helper, and the helper sent the last one.
  void ExpectAllThroughTheHelper(int atLeast) {
    EXPECT_GE(backend->refused.load(), atLeast);
    EXPECT_EQ(channel->LastRefusal(), 0);
  }

  testsupport::TempDir dir;
  std::shared_ptr<emu::Host> host;
  std::shared_ptr<emu::Disk> disk;
  std::unique_ptr<emu::Server> server;
  std::thread serving;
  std::shared_ptr<plat::linuxsys::HelperProcessChannel> channel;
  std::shared_ptr<RefusingBackend> backend;
};

TEST_F(HelperOperationsTest, LoginHiddenRecordsUnlockAndANewDataKey) {
  const char cd = LetterOfKind(emu::kUnitCdRom);
  ASSERT_NE(cd, 0);
  ASSERT_EQ(LoginByLetterA_ArdenoAPI(cd, "admin", Password().c_str()), 0u);
  ArdenoDevUserInfo info{};
  ASSERT_EQ(GetUserInfoByLetterA_ArdenoAPI(cd, "admin", &info), 0u);
  EXPECT_EQ(info.loginState, 1u);

  // The set-up records live in the hidden block.
  std::vector<unsigned char> records(112, 0);
  std::memcpy(records.data(), "RECORDS!", 8);
  ASSERT_EQ(WriteSecurityHiddenByLetterA_ArdenoAPI(cd, records.data(), 112), 0u);
  EXPECT_TRUE(std::equal(records.begin(), records.end(), disk->State().hidden.begin()));
  unsigned char block[512];
  ASSERT_EQ(ReadSecurityHiddenByLetterA_ArdenoAPI(cd, block), 0u);
  EXPECT_EQ(std::memcmp(block, records.data(), records.size()), 0);

  ASSERT_EQ(UnlockSecurityPartByLetterA_ArdenoAPI(cd, "admin", Password().c_str(), &info, kDriveTypes, kDevTypes), 0u);
  EXPECT_NE(LetterOfKind(4), 0) << "the secure unit is presented";

  char again = 0;
  std::vector<unsigned char> key;
  ASSERT_NO_FATAL_FAILURE(NextDataKey(again, key));
  const uint32_t generation = disk->State().dekGeneration;
  ASSERT_EQ(SetDEKByLetterA_ArdenoAPI(again, key.data()), 0u);
  EXPECT_EQ(disk->State().dekGeneration, generation + 1);
  ExpectAllThroughTheHelper(10);
}

// Who may have what sent: each operation through a channel whose helpers polkit lets start or not
// (a refused pkexec ends without a reply, as /bin/false does). The seat's helper sends the seat's
// operations; a new data key needs the administrator's helper, and without it the disk is untouched.
TEST_F(HelperOperationsTest, OperationsByTierAndPolkitAnswer) {
  const char cd = LetterOfKind(emu::kUnitCdRom);
  ASSERT_EQ(LoginByLetterA_ArdenoAPI(cd, "admin", Password().c_str()), 0u);
  ArdenoDevUserInfo info{};
  ASSERT_EQ(UnlockSecurityPartByLetterA_ArdenoAPI(cd, "admin", Password().c_str(), &info, kDriveTypes, kDevTypes), 0u);
  char unit = 0;
  std::vector<unsigned char> key;
  ASSERT_NO_FATAL_FAILURE(NextDataKey(unit, key));

  enum class Polkit { kGranted, kDenied, kNoAction };
  enum class Op { kWriteHidden, kNewDataKey };
  struct Case {
    const char* what;
    Op op;
    Polkit seat;
    Polkit admin;
    bool done;
    plat::helper::Refusal last;
  };
  using plat::helper::Refusal;
  const Case cases[] = {
      {"hidden block, seat granted", Op::kWriteHidden, Polkit::kGranted, Polkit::kDenied, true, Refusal::kNone},
      {"hidden block, seat denied", Op::kWriteHidden, Polkit::kDenied, Polkit::kGranted, false, Refusal::kBadFrame},
      {"data key, both granted", Op::kNewDataKey, Polkit::kGranted, Polkit::kGranted, true, Refusal::kNone},
      {"data key, administrator denied", Op::kNewDataKey, Polkit::kGranted, Polkit::kDenied, false, Refusal::kBadFrame},
      {"data key, no administrator's helper", Op::kNewDataKey, Polkit::kGranted, Polkit::kNoAction, false,
       Refusal::kAdministrator},
      {"data key, seat denied", Op::kNewDataKey, Polkit::kDenied, Polkit::kGranted, false, Refusal::kBadFrame},
  };
  auto argv = [this](Polkit answer, bool admin) -> std::vector<std::string> {
    if (answer == Polkit::kNoAction) return {};
    if (answer == Polkit::kDenied) return {"/bin/false"};
    std::vector<std::string> words{HELPER_EMU_SERVE, "--connect", server->Address()};
    if (admin) words.push_back("--admin");
    return words;
  };
  for (const auto& c : cases) {
    auto tiered = std::make_shared<plat::linuxsys::HelperProcessChannel>(argv(c.seat, false), argv(c.admin, true));
    plat::linuxsys::InstallPrivilegedChannel(tiered);
    const uint32_t generation = disk->State().dekGeneration;
    std::vector<unsigned char> records(112, 0);
    std::snprintf(reinterpret_cast<char*>(records.data()), records.size(), "%s", c.what);
    const unsigned result = c.op == Op::kWriteHidden ? WriteSecurityHiddenByLetterA_ArdenoAPI(unit, records.data(), 112)
                                                     : SetDEKByLetterA_ArdenoAPI(unit, key.data());
    EXPECT_EQ(result == 0u, c.done) << c.what << ": result " << result;
    EXPECT_EQ(tiered->LastRefusal(), static_cast<int>(c.last)) << c.what;
    if (c.op == Op::kWriteHidden) {
      EXPECT_EQ(std::equal(records.begin(), records.end(), disk->State().hidden.begin()), c.done) << c.what;
    } else {
      EXPECT_EQ(disk->State().dekGeneration, generation + (c.done ? 1 : 0)) << c.what;
    }
    plat::linuxsys::InstallPrivilegedChannel(channel);
  }
}

TEST_F(HelperOperationsTest, RawSectorWritesAndReadsInChunksOfTheLargestForm) {
  ARDENO_HANDLE h = nullptr;
  ASSERT_EQ(OpenDevByLetterA_ArdenoAPI(LetterOfKind(emu::kUnitCdRom), &h), 0u);
  // 40000 bytes from byte 300: a partial first sector, a 32 KiB transfer, the rest.
  std::vector<unsigned char> data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 1);
  const unsigned long long at = 4096ull * 512 + 300;
  ASSERT_EQ(WriteDevByHandle_ArdenoAPI(h, at, data.size(), data.data(), nullptr, nullptr), 0u);
  std::vector<unsigned char> back(data.size());
  ASSERT_EQ(ReadDevByHandle_ArdenoAPI(h, at, back.size(), back.data(), nullptr, nullptr), 0u);
  EXPECT_EQ(back, data);
  CloseDevByLetter_ArdenoAPI(&h);
  ExpectAllThroughTheHelper(4);
}

TEST_F(HelperOperationsTest, AFingerprintEnrolment) {
  const char letter = LetterOfKind(emu::kUnitCdRom);
  int attempts = -1;
  ASSERT_EQ(SoftWareStateCMD(letter, 1, &attempts), 0u) << "the module is handed to the host";
  ResponsePacket rp{};
  const std::string& pin = deploy::Get().factoryPassword;
  ASSERT_EQ(Verify_Pin(letter, reinterpret_cast<const unsigned char*>(pin.data()), static_cast<unsigned>(pin.size()),
                       &rp),
            0u);
  ASSERT_EQ(rp.CMDExecuteStatus, 0);
  ASSERT_EQ(Enroll_Fingerprint_Req(letter), 0u);
  int slot = 0;
  for (int read = 0; read < 100 && slot == 0; ++read) {
    rp = {};
    if (Enroll_Fingerprint_Res(letter, &rp) != 0) continue;
    if (rp.CMD == 0x05 && rp.CMDExecuteStatus == 0) slot = rp.Data[0];
  }
  ASSERT_EQ(slot, 1) << "the enrolment completed in the first slot";
  EXPECT_TRUE(disk->Module().Inspect().slots[0].occupied);
  const std::string name(28, 'N');
  ASSERT_EQ(Rename_Fingerprint(letter, 1, reinterpret_cast<const unsigned char*>(name.data()), 28, &rp), 0u);
  EXPECT_EQ(disk->Module().Inspect().slots[0].name, name);

  // A firmware piece of 1 011 bytes travels in a channel write of 1 024 bytes.
  ASSERT_EQ(FW_UPG_REQ(letter, &rp), 0u);
  ASSERT_EQ(rp.CMDExecuteStatus, 0);
  ASSERT_EQ(SendUPGInfo(letter, 1, 1011, &rp), 0u);
  ASSERT_EQ(rp.CMDExecuteStatus, 0);
  std::vector<unsigned char> image(1011, 0x3C);
  ASSERT_EQ(SendUpdateData(letter, image.data(), 1011, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  ExpectAllThroughTheHelper(8);
}

}  // namespace
