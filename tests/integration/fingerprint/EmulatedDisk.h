// One emulated disk in this process, reached through the platform layer as the programs reach it,
// with every command the host sends recorded on the way (writes deciphered by the tests' own
// cipher), the device library initialised and the module channel opened.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "ForwardingDevice.h"
#include "FP_Qiv_APP_API.h"
#include "FpWire.h"
#include "InProcBackend.h"
#include "Log/MyLog.h"
#include "TempDir.h"

namespace fptest {

// Passes everything to the emulator's backend and keeps a copy of each SCSI command. With
// `refuseWrites` set it refuses WRITE BUFFER as Linux does to a caller without CAP_SYS_RAWIO, and
// notes the refusal as the Linux backend does.
class RecordingBackend final : public testsupport::ForwardingBackend {
 public:
  using ForwardingBackend::ForwardingBackend;
  std::atomic<bool> refuseWrites{false};

  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(seen_, {});
  }
  std::vector<Seen> TransparentWrites() {
    std::vector<Seen> writes;
    for (Seen& s : Take())
      if (s.IsTransparentWrite()) writes.push_back(std::move(s));
    return writes;
  }

 private:
  class RecordingDevice final : public testsupport::ForwardingDevice {
   public:
    RecordingDevice(std::unique_ptr<plat::Device> inner, RecordingBackend& owner)
        : ForwardingDevice(std::move(inner)), owner_(owner) {}
    plat::ScsiReply ScsiPassThrough(const plat::ScsiRequest& r) override {
      Seen s;
      std::copy(r.cdb.begin(), r.cdb.begin() + r.cdbLength, s.cdb.begin());
      s.direction = r.direction;
      s.length = r.dataLength;
      if (r.direction == plat::kDataOut && r.data != nullptr) {
        s.clear.assign(static_cast<const uint8_t*>(r.data), static_cast<const uint8_t*>(r.data) + r.dataLength);
        Xts(s.clear, false);
      }
      {
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        owner_.seen_.push_back(std::move(s));
      }
      if (owner_.refuseWrites && r.cdb[0] == 0x3B) {
        plat::NoteRefusedPassThrough(Path());
        return plat::FailedReply(r, plat::kErrAccessDenied);
      }
      return inner().ScsiPassThrough(r);
    }

   private:
    RecordingBackend& owner_;
  };

  std::unique_ptr<plat::Device> Wrap(std::unique_ptr<plat::Device> device) override {
    return std::make_unique<RecordingDevice>(std::move(device), *this);
  }

  std::mutex mutex_;
  std::vector<Seen> seen_;
};

class EmulatedDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::HostOptions options;
    options.disk.module.touchInterval = std::chrono::milliseconds(5);
    options.disk.module.verifyDelay = std::chrono::milliseconds(0);
    options.disk.module.formatDelay = std::chrono::milliseconds(0);
    options.disk.module.rebootTime = std::chrono::milliseconds(20);
    options.disk.module.enrollSamples = 3;
    Configure(options);
    host = std::make_shared<emu::Host>(std::move(options));
    std::string error;
    const emu::DiskState fresh = emu::FactoryState(1);
    const uint32_t number = host->AddDisk(dir / "disk1", &fresh, error);
    ASSERT_NE(number, 0u) << error;
    host->Plug(number);
    host->WaitIdle();
    disk = host->DiskByNumber(number);
    recorder = std::make_shared<RecordingBackend>(std::make_shared<emu::InProcBackend>(host));
    plat::Install(recorder);
    InitArdenoUsbAppW_ArdenoAPI((dir / "fp.log").wstring().c_str(), 1, 1);
    for (const auto& u : host->Units())
      if (u.kind == emu::kUnitCdRom) letter = u.letter;
    ASSERT_NE(letter, 0);
    int attempts = -1;
    ASSERT_EQ(SoftWareStateCMD(letter, 1, &attempts), 0u);
    ASSERT_EQ(attempts, 0);
    recorder->Take();
  }
  void TearDown() override {
    FPModuleState = 0;
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    MyInitLogW(nullptr, 0);
    plat::Install(nullptr);
  }

  // Lets a test change the emulated disk before it is made.
  virtual void Configure(emu::HostOptions& options) { (void)options; }

  emu::FingerprintModule& Module() { return disk->Module(); }
  std::string Log() const {
    std::ifstream in(dir / "fp.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Verifies a PIN with the module; its status.
  int VerifyPin(const std::string& pin) {
    ResponsePacket rp{};
    EXPECT_EQ(Verify_Pin(letter, reinterpret_cast<const unsigned char*>(pin.data()),
                         static_cast<unsigned>(pin.size()), &rp),
              0u);
    return rp.CMDExecuteStatus;
  }
  int FactoryPin() { return VerifyPin(deploy::Get().factoryPassword); }
  std::array<FingerprintSlot, kFpSlots> List() {
    ResponsePacket rp{};
    EXPECT_EQ(Get_Fingerprint_List(letter, &rp), 0u);
    EXPECT_EQ(rp.CMDExecuteStatus, 0);
    return ReadFingerprintList(rp);
  }
  // Enrols one finger (the module's automatic touches); the progress reported on the way.
  std::vector<int> Enroll(int& slot) {
    std::vector<int> progress;
    EXPECT_EQ(Enroll_Fingerprint_Req(letter), 0u);
    for (int read = 0; read < 50; ++read) {
      ResponsePacket rp{};
      const unsigned r = Enroll_Fingerprint_Res(letter, &rp);
      if (r == 2) continue;  // nothing to report yet
      EXPECT_EQ(r, 0u);
      EXPECT_EQ(rp.CMD, 0x05);
      if (rp.CMDExecuteStatus == 2) {
        progress.push_back(rp.Data[0]);
        continue;
      }
      EXPECT_EQ(rp.CMDExecuteStatus, 0);
      slot = rp.Data[0];
      return progress;
    }
    ADD_FAILURE() << "the enrolment never completed";
    return progress;
  }

  testsupport::TempDir dir;
  std::shared_ptr<emu::Host> host;
  std::shared_ptr<emu::Disk> disk;
  std::shared_ptr<RecordingBackend> recorder;
  char letter = 0;
};

}  // namespace fptest
