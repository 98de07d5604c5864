// The fault campaign's driver. A flow runs once on a new disk to learn its commands; then, for
// every command k of that run and every fault the emulator can inject, it runs again on a new disk
// with that one fault at command k (and, for a command that writes, with a second fault on the
// command after it: a retry that fails again). After each run the disk is plugged back if the
// fault pulled it, a new program start finds it, and the flow's checks judge what the disk holds:
// the emulator's state, a real login and the secure unit's sectors read back. What the flow told
// the user is only compared with that, never taken for it.
//
// Each flow's tally (points tried, points where every check held) is kept for the table that
// write_table turns into docs/fault-campaign.md; ZARNET_CAMPAIGN_TABLE names the file it is
// appended to.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DiskAndModule.h"
#include "FingerprintFixture.h"
#include "Fingerprint/SlotList.h"
#include "Flows/Login.h"

namespace campaign {

using namespace std::chrono_literals;

struct FaultKind {
  const char* name;
  emu::FaultType type;
};

inline const std::vector<FaultKind>& FaultKinds() {
  static const std::vector<FaultKind> kinds = {
      {"transfer-fail", emu::FaultType::kTransferFailure}, {"check-condition", emu::FaultType::kCheckCondition},
      {"no-signature", emu::FaultType::kNoSignature},      {"bad-crc", emu::FaultType::kBadCrc},
      {"unplug", emu::FaultType::kUnplug},                 {"module-silent", emu::FaultType::kModuleSilent},
      {"module-slow", emu::FaultType::kModuleSlow},        {"module-refuse", emu::FaultType::kModuleRefuse},
  };
  return kinds;
}

// One command of a run as the wire trace names it.
struct Command {
  std::string name;
  bool writes = false;  // data went out to the disk with it
};

// Commands in trace lines: "disk 1 lun 0 | <cdb> | out 512 | GOOD | name: detail".
inline std::vector<Command> CommandsIn(const std::vector<std::string>& lines) {
  std::vector<Command> commands;
  for (const std::string& line : lines) {
    if (line.find("disk ") == std::string::npos || line.find(" lun ") == std::string::npos) continue;
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
    if (fields.size() < 5) continue;
    Command c;
    const std::string& last = fields[4];
    const size_t begin = last.find_first_not_of(' ');
    c.name = last.substr(begin == std::string::npos ? 0 : begin);
    c.name = c.name.substr(0, c.name.find(':'));
    c.writes = fields[2].find("out") != std::string::npos;
    commands.push_back(c);
  }
  return commands;
}

// A flow's tally for one fault kind.
struct Tally {
  std::string kind;
  bool twice = false;
  size_t tried = 0;
  size_t held = 0;
};

// One point where a check failed.
struct Finding {
  std::string kind;
  bool twice = false;
  size_t at = 0;
  std::string command;
  std::string said;
  std::vector<std::string> wrong;
};

class CampaignTest : public flowtest::DiskAndModuleTest {
 protected:
  // Longest a run may take on the virtual clock: the slowest flow's own waits with every retry.
  static constexpr plat::Clock::Duration kRunBound = 10min;
  static constexpr uint8_t kSecureLun = 2;

  void ConfigureDisk(emu::DiskState& fresh) override {
    // A small secure unit: quick to make, room for the sectors the checks read back.
    fresh.luns = {{0, 4096, emu::kUnitCdRom}, {4096, 16384, emu::kUnitPublic}, {20480, 65536, emu::kUnitSecure}};
    // The units' re-enumeration gap is real time: the shortest one keeps thousands of runs quick.
    fresh.reenumerateMs = 1;
  }

  // The flow under test. Prepare brings a new disk to where the flow starts (the session has
  // found it); Flow runs it and answers what it told the user, as a short label; Check adds what
  // it finds wrong with the disk at the next start.
  virtual void Prepare() = 0;
  virtual std::string Flow() = 0;
  virtual void Check(const std::string& said, std::vector<std::string>& wrong) = 0;

  // A new disk, prepared, its trace cleared.
  void Fresh() {
    Restart();
    Find();
    Prepare();
    disk->Faults().Clear();
    disk->Trace().Clear();
  }

  // The next start of the program: faults gone, the disk plugged back if a fault pulled it, the
  // library and the session made anew and the disk found again.
  void NextStart() {
    disk->Faults().Clear();
    Module().SetFaults({});
    if (!host->IsPlugged(number)) host->Plug(number);
    ASSERT_TRUE(host->WaitIdle());
    session.reset();
    FPModuleState = 0;
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    InitArdenoUsbAppW_ArdenoAPI((dir / "flow.log").wstring().c_str(), 1, 1);
    port.Clear();
    session = std::make_unique<appcore::AppSession>(port, Policy());
    Find();
  }

  // Sectors of the secure unit that the checks read back: written with the unit opened by the
  // bridge directly, which is closed again afterwards.
  void WriteData() {
    SwitchUnits(1);
    for (size_t i = 0; i < kDataSectors; ++i) {
      const auto sector = DataSector(i);
      ASSERT_EQ(disk->WriteUnit(kSecureLun, DataOffset(i), sector.data(), 512), 0u);
    }
    SwitchUnits(2);
  }
  // Whether the open secure unit still holds them.
  bool DataIntact() {
    for (size_t i = 0; i < kDataSectors; ++i) {
      std::vector<char> now(512);
      if (disk->ReadUnit(kSecureLun, DataOffset(i), now.data(), 512) != 0u || now != DataSector(i)) return false;
    }
    return true;
  }
  void SwitchUnits(unsigned char action) {
    ASSERT_EQ(SwitchDiskForAuthKeyByLetterA_ArdenoAPI(CdRomLetter(), 254, action), 0u);
    ASSERT_TRUE(host->WaitIdle());
    session->SetLetter(CdRomLetter());
  }
  bool SecureUnitShown() const {
    for (const auto& u : host->Units())
      if (u.disk == number && u.kind == emu::kUnitSecure) return true;
    return false;
  }

  // The login page's check with `password` on the disk as it is now: whether it opened the
  // secure unit.
  bool LogsIn(const std::string& password) {
    port.Clear();
    const auto outcome = appcore::CheckPassword(*session, password);
    if (outcome.result == appcore::LoginResult::kLoggedIn && outcome.letter != 0) session->SetLetter(outcome.letter);
    return outcome.result == appcore::LoginResult::kLoggedIn && SecureUnitShown();
  }

  // Access after the flow: exactly one of `a` and `b` logs in, the module's PIN and the disk
  // password agree on it, and the data reads back. Answers the one that opened ("" for none).
  std::string CheckAccess(const std::string& a, const std::string& b, std::vector<std::string>& wrong) {
    const bool withA = LogsIn(a);
    const bool withB = LogsIn(b);
    if (withA == withB) {
      wrong.push_back(withA ? "both passwords open the disk" : "neither password opens the disk");
      return "";
    }
    const std::string opened = withA ? a : b;
    if (DiskPassword() != opened) wrong.push_back("disk password differs from the one that opened");
    if (!DataIntact()) wrong.push_back("data written before the flow does not read back");
    return opened;
  }

  // A disk paired with `password`, the module's PIN proven, `prints` fingerprints enrolled, and
  // the page's list as the fingerprint page reads it.
  void PrepareSlots(const std::string& password, int prints, appcore::SlotList& list) {
    Pair(password, flowtest::IdOf(0x51, 5));
    ASSERT_EQ(VerifyPin(password), 0u);
    flowtest::EnrollThroughProtocol(session->Letter(), prints);
    list = appcore::SlotList();
    ASSERT_EQ(appcore::ReadSlotList(session->Letter(), list), 0u);
  }
  // Where a page's list and the module's stored slots disagree (names too when `names`).
  void CompareSlots(const appcore::SlotList& list, bool names, std::vector<std::string>& wrong) {
    const auto stored = Module().Inspect().slots;
    for (int i = 0; i < appcore::SlotList::kSlots; ++i) {
      const std::string slot = "slot " + std::to_string(i + 1);
      if (list.Occupied(i) != stored[i].occupied) {
        wrong.push_back(slot + (stored[i].occupied ? " shown free, yet the module holds a print"
                                                   : " shown taken, yet the module's is empty"));
      } else if (names && stored[i].occupied && list.Name(i) != stored[i].name) {
        wrong.push_back(slot + " shows another name than the module's");
      }
    }
  }

  // Wrong PIN entries the module counts now: a flow must never spend one on a guess.
  int WrongEntries() { return Module().Inspect().wrongPinCount; }

  // Runs the flow clean and then at every point with every fault kind; fails the test with each
  // point where a check did not hold.
  void Enumerate(const std::string& flowName) {
    Fresh();
    const std::string cleanSaid = Flow();
    const std::vector<Command> commands = CommandsIn(disk->Trace().Lines());
    std::vector<std::string> cleanWrong;
    AfterFlow(cleanWrong);
    NextStart();
    Check(cleanSaid, cleanWrong);
    ASSERT_TRUE(cleanWrong.empty()) << flowName << " without faults: " << Joined(cleanWrong);
    ASSERT_FALSE(commands.empty());

    std::vector<Tally> tallies;
    std::vector<Finding> findings;
    for (const FaultKind& kind : FaultKinds()) {
      for (const bool twice : {false, true}) {
        Tally tally{kind.name, twice};
        for (size_t k = 0; k < commands.size(); ++k) {
          if (twice && (!commands[k].writes || k + 1 >= commands.size())) continue;
          Fresh();
          emu::FaultRule rule;
          rule.type = kind.type;
          rule.command = "*";
          rule.skip = static_cast<uint32_t>(k);
          rule.times = twice ? 2 : 1;
          disk->Faults().Add(rule);
          const auto start = clock->Elapsed();
          const std::string said = Flow();
          std::vector<std::string> wrong;
          if (clock->Elapsed() - start > kRunBound) wrong.push_back("ran past its bound");
          AfterFlow(wrong);
          NextStart();
          Check(said, wrong);
          ++tally.tried;
          if (wrong.empty()) {
            ++tally.held;
          } else {
            findings.push_back({kind.name, twice, k, commands[k].name, said, wrong});
          }
        }
        if (tally.tried > 0) tallies.push_back(tally);
      }
    }
    Report(flowName, commands.size(), tallies);
    for (const Finding& f : findings) {
      ADD_FAILURE() << flowName << ": " << f.kind << (f.twice ? " twice" : "") << " at command " << f.at << " ("
                    << f.command << "), said " << f.said << ": " << Joined(f.wrong);
    }
  }

  // Checks made right after the flow, before the next start (the module's count of wrong entries).
  virtual void AfterFlow(std::vector<std::string>& wrong) {
    if (WrongEntries() != 0) wrong.push_back("the flow spent a wrong PIN entry");
  }

 private:
  static constexpr size_t kDataSectors = 3;
  static uint64_t DataOffset(size_t i) { return (i * 5 + 1) << 20; }
  static std::vector<char> DataSector(size_t i) {
    std::vector<char> s(512);
    for (size_t b = 0; b < s.size(); ++b) s[b] = static_cast<char>(b * 7 + i * 31 + 1);
    return s;
  }
  static std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : "; ") + i;
    return out;
  }

  static void Report(const std::string& flowName, size_t commands, const std::vector<Tally>& tallies) {
    std::ostringstream table;
    for (const Tally& t : tallies) {
      table << flowName << '\t' << commands << '\t' << t.kind << (t.twice ? " twice" : "") << '\t' << t.tried << '\t'
            << t.held << '\n';
    }
    std::cout << table.str();
    if (const char* file = std::getenv("ZARNET_CAMPAIGN_TABLE"); file != nullptr && *file != 0) {
      std::ofstream out(file, std::ios::app);
      out << table.str();
    }
  }
};

}  // namespace campaign
