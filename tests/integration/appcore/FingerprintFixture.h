// The flow fixture with the module handed to the host and its PIN verified, as the fingerprint
// page finds it after the login, and a few ways to set up and look at the module's slots.
#pragma once

#include <string>
#include <thread>

#include "FlowFixture.h"
#include "Fingerprint/SlotList.h"

namespace flowtest {

// Enrols `count` fingers on the module behind `letter` (its PIN verified) straight through the
// protocol and names them "Finger N" (N the slot).
inline void EnrollThroughProtocol(char letter, int count) {
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(Enroll_Fingerprint_Req(letter), 0u);
    int slot = 0;
    for (int read = 0; read < 50 && slot == 0; ++read) {
      ResponsePacket rp{};
      if (Enroll_Fingerprint_Res(letter, &rp) != 0) continue;
      if (rp.CMD == 0x05 && rp.CMDExecuteStatus == 0) slot = rp.Data[0];
    }
    ASSERT_NE(slot, 0) << "the enrolment never completed";
    const std::string name = "Finger " + std::to_string(slot);
    ResponsePacket rp{};
    ASSERT_EQ(Rename_Fingerprint(letter, static_cast<unsigned char>(slot), reinterpret_cast<const unsigned char*>(name.data()),
                                 static_cast<unsigned>(name.size()), &rp),
              0u);
  }
}

class FingerprintTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    OpenChannel();
    letter = session->Letter();
    ResponsePacket rp{};
    const std::string& pin = deploy::Get().factoryPassword;
    ASSERT_EQ(Verify_Pin(letter, reinterpret_cast<const unsigned char*>(pin.data()),
                         static_cast<unsigned>(pin.size()), &rp),
              0u);
    ASSERT_EQ(rp.CMDExecuteStatus, 0);
    disk->Trace().Clear();
  }

  // Enrols `count` fingers straight through the protocol and names them "Finger N" (N the slot).
  void Fill(int count) {
    EnrollThroughProtocol(letter, count);
    disk->Trace().Clear();
  }

  appcore::SlotList ReadList() {
    appcore::SlotList list;
    EXPECT_EQ(appcore::ReadSlotList(letter, list), 0u);
    disk->Trace().Clear();
    return list;
  }

  // How often the module was sent the request called `name` (the emulator's command names:
  // "list", "enroll", "rename", "delete", "cancel") since the trace was last cleared.
  int Requests(const std::string& name) const {
    int count = 0;
    for (const std::string& line : disk->Trace().Lines())
      if (line.find("request " + name + " ") != std::string::npos) ++count;
    return count;
  }

  void SetModuleFaults(void (*change)(emu::FingerprintFaults&)) {
    emu::FingerprintFaults f = Module().Faults();
    change(f);
    Module().SetFaults(f);
  }

  // Adds a fault for the next command called `command` (see Emulator/Commands.cpp).
  void FailNext(const std::string& command, emu::FaultType type = emu::FaultType::kTransferFailure) {
    emu::FaultRule rule;
    rule.type = type;
    rule.command = command;
    disk->Faults().Add(rule);
  }

  // Waits (real time, briefly) until the module runs an enrollment.
  bool WaitUntilEnrolling() const {
    for (int i = 0; i < 2000; ++i) {
      if (disk->Module().Inspect().activity == emu::ModuleActivity::kEnrolling) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  char letter = 0;
};

}  // namespace flowtest
