// What the set-up, login and password tests read from and prepare on the emulated disk: the
// hidden block's records as the bridge keeps them, the module's ID and PIN, and the trace.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "Deploy/Deployment.h"
#include "Device/DiskSearch.h"
#include "Device/HiddenRecords.h"
#include "FlowFixture.h"

namespace flowtest {

using Id = std::array<uint8_t, 64>;

inline Id IdOf(uint8_t first, uint8_t rest) {
  Id id;
  id.fill(rest);
  id[0] = first;
  return id;
}

class DiskAndModuleTest : public FlowTest {
 protected:
  // The disk found and its module handed over, as a finished search leaves them.
  void Find() {
    const auto found = appcore::SearchDisk(*session, appcore::StartSearch(session->Policy()));
    ASSERT_EQ(found.result, appcore::SearchResult::kFound);
  }

  // A new factory disk in place of this one, for tests that walk a table of cases.
  void Restart() {
    TearDown();
    std::filesystem::remove_all(dir / "disk1");
    port.Clear();
    SetUp();
  }

  std::array<uint8_t, 508> Hidden() const { return disk->State().hidden; }
  bool HasTag(size_t at) const { return std::memcmp(Hidden().data() + at, "DULK_QIV", 8) == 0; }
  // The password record's 32 bytes as text up to the first zero; "(none)" without the record.
  std::string DiskPassword() const {
    if (!HasTag(0)) return "(none)";
    const auto h = Hidden();
    return std::string(reinterpret_cast<const char*>(h.data() + 8), strnlen(reinterpret_cast<const char*>(h.data() + 8), 32));
  }
  Id DiskId() const {
    Id id{};
    const auto h = Hidden();
    std::copy_n(h.begin() + 48, 64, id.begin());
    return id;
  }
  Id ModuleIdNow() { return Module().Inspect().moduleId; }

  // Writes the records through the device library.
  void WriteDisk(const std::string& password, const Id* id) {
    const char letter = session->Letter();
    if (password != "(none)") {
      ASSERT_EQ(appcore::SetHiddenPassword(letter, password), 0u);
    }
    if (id != nullptr) {
      ASSERT_EQ(appcore::SetHiddenInfo(letter, id->data(), appcore::kHiddenModuleId), 0u);
    }
  }

  // Module commands as a test sets the module up; each returns the module's status (or 0xEE
  // when the exchange failed).
  unsigned VerifyPin(const std::string& pin) {
    ResponsePacket r{};
    const unsigned e = Verify_Pin(session->Letter(), reinterpret_cast<const unsigned char*>(pin.data()),
                                  static_cast<unsigned>(pin.size()), &r);
    return e != 0 ? 0xEE : r.CMDExecuteStatus;
  }
  unsigned ChangePin(const std::string& pin) {
    ResponsePacket r{};
    const unsigned e = Change_Pin(session->Letter(), reinterpret_cast<const unsigned char*>(pin.data()),
                                  static_cast<unsigned>(pin.size()), &r);
    return e != 0 ? 0xEE : r.CMDExecuteStatus;
  }
  // The module's PIN set to `pin`, from the factory PIN.
  void SetModulePin(const std::string& pin) {
    ASSERT_EQ(VerifyPin(deploy::Get().factoryPassword), 0u);
    ASSERT_EQ(ChangePin(pin), 0u);
  }
  void SetModuleId(const Id& id) {
    ResponsePacket r{};
    ASSERT_EQ(Set_FP_ID(session->Letter(), id.data(), &r), 0u);
    ASSERT_EQ(r.CMDExecuteStatus, 0);
  }
  bool PinIs(const std::string& pin) { return VerifyPin(pin) == 0; }

  // A disk and module paired with `id` and the password `password` on both sides.
  void Pair(const std::string& password, const Id& id) {
    WriteDisk(password, &id);
    SetModulePin(password);
    SetModuleId(id);
  }

  // Lines of the trace that contain `text`.
  size_t TraceCount(const std::string& text) const {
    const auto lines = disk->Trace().Lines();
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

  void Fault(const std::string& command, emu::FaultType type, uint32_t times = 1, uint32_t skip = 0) {
    emu::FaultRule rule;
    rule.type = type;
    rule.command = command;
    rule.times = times;
    rule.skip = skip;
    disk->Faults().Add(rule);
  }
  void RefuseModuleCommand(uint8_t code, uint8_t status) {
    emu::FingerprintFaults f = Module().Faults();
    f.refuseCommand = code;
    f.refuseStatus = status;
    Module().SetFaults(f);
  }
};

}  // namespace flowtest
