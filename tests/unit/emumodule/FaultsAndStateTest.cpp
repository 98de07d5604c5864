// Injected faults, the readiness probe, the state file, and what traces may show.
#include "ModuleHarness.h"

namespace {

using namespace emutest;
namespace cmd = emu::fpcmd;

TEST_F(ModuleTest, CorruptedAnswerCrcOnceThenClean) {
  emu::FingerprintFaults f;
  // kOnce corrupts only the next answer's CRC, keeps its command byte, and then falls back to
  // kNone.
  f.responseCrc = emu::CrcFault::kOnce;
  module->SetFaults(f);
  Send(Packet(cmd::kGetFirmwareVersion), 10);
  const emu::TransparentBlock bad = Read();
  EXPECT_EQ(bad[3], cmd::kGetFirmwareVersion);
  EXPECT_FALSE(CrcMatches(bad, 10));
  EXPECT_EQ(module->Faults().responseCrc, emu::CrcFault::kNone);
  Send(Packet(cmd::kGetFirmwareVersion), 10);
  EXPECT_TRUE(CrcMatches(Read(), 10));
}

TEST_F(ModuleTest, CorruptedAnswerCrcAlways) {
  emu::FingerprintFaults f;
  // kAlways corrupts the CRC of every answer and does not wear off.
  f.responseCrc = emu::CrcFault::kAlways;
  module->SetFaults(f);
  for (int i = 0; i < 3; ++i) {
    Send(Packet(cmd::kGetErrorCount), 8);
    EXPECT_FALSE(CrcMatches(Read(), 8)) << i;
  }
}

TEST_F(ModuleTest, CorruptedCompletionCrcSparesTheReportsAndStoresTheFingerprint) {
  ASSERT_EQ(VerifyPin("318274"), emu::kStatusOk);
  emu::FingerprintFaults f;
  // kCompletion leaves the progress reports intact and corrupts only the final answer; the
  // fingerprint is still stored, and the fault is used up.
  f.responseCrc = emu::CrcFault::kCompletion;
  module->SetFaults(f);
  Send(Packet(cmd::kEnroll, {}, false), 10);
  int reports = 0;
  // Five touches 600 ms apart: four progress reports and then the completion.
  for (int touch = 0; touch < 5; ++touch) {
    Advance(milliseconds(600));
    const emu::TransparentBlock answer = Read();
    if (answer[5] == emu::kStatusProgress) {
      EXPECT_TRUE(CrcMatches(answer, 10)) << touch;
      ++reports;
      continue;
    }
    EXPECT_EQ(answer[5], emu::kStatusOk);
    EXPECT_EQ(answer[6], 1);
    EXPECT_FALSE(CrcMatches(answer, 10));
  }
  EXPECT_EQ(reports, 4);
  EXPECT_TRUE(module->Inspect().slots[0].occupied);
  EXPECT_EQ(module->Faults().responseCrc, emu::CrcFault::kNone) << "spent on the one completion";
}

TEST_F(ModuleTest, ModuleThatNeverAnswersDoesNotActEither) {
  emu::FingerprintFaults f;
  f.neverAnswers = true;
  module->SetFaults(f);
  // A wrong PIN is sent and polled for 3 s without an answer. wrongPinCount staying at 0 shows
  // that the command was not carried out.
  Send(Packet(cmd::kVerifyPin, PinParams("000000"), false), 9);
  for (int i = 0; i < 30; ++i) {
    Advance(milliseconds(100));
    ASSERT_TRUE(IsNoAnswer(Read())) << i;
  }
  EXPECT_EQ(module->Inspect().wrongPinCount, 0);
  // Clearing the faults restores normal answers to new commands.
  module->SetFaults({});
  Send(Packet(cmd::kGetErrorCount), 8);
  EXPECT_TRUE(CrcMatches(Read(), 8));
}

TEST_F(ModuleTest, SlowModuleWithholdsEachAnswerForPollsOrTime) {
  emu::FingerprintFaults byPolls;
  // slowPolls holds each answer back for that many reads: three empty reads, then the fourth
  // delivers it.
  byPolls.slowPolls = 3;
  module->SetFaults(byPolls);
  Send(Packet(cmd::kGetFirmwareVersion), 10);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(IsNoAnswer(Read())) << i;
  EXPECT_EQ(Read()[3], cmd::kGetFirmwareVersion);

  emu::FingerprintFaults byTime;
  // SetFaults replaces the whole fault set, so only slowDelay applies here: empty at 2499 ms,
  // answered at 2500 ms.
  byTime.slowDelay = milliseconds(2'500);
  module->SetFaults(byTime);
  Send(Packet(cmd::kGetFirmwareVersion), 10);
  Advance(milliseconds(2'499));
  EXPECT_TRUE(IsNoAnswer(Read()));
  Advance(milliseconds(1));
  EXPECT_EQ(Read()[3], cmd::kGetFirmwareVersion);
}

TEST_F(ModuleTest, ReadinessProbeFaults) {
  EXPECT_TRUE(module->ProbeReady());
  emu::FingerprintFaults f;
  // notReadyProbes counts down: two probes fail, and the third succeeds.
  f.notReadyProbes = 2;
  module->SetFaults(f);
  EXPECT_FALSE(module->ProbeReady());
  EXPECT_FALSE(module->ProbeReady());
  EXPECT_TRUE(module->ProbeReady());
  // Resetting f keeps the used-up count from mixing with neverReady, which fails all ten probes.
  f = {};
  f.neverReady = true;
  module->SetFaults(f);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(module->ProbeReady());
}

TEST_F(ModuleTest, RefusedCommandIsAnsweredWithItsStatusOnceAndNotCarriedOut) {
  ASSERT_EQ(VerifyPin("318274"), emu::kStatusOk);
  ASSERT_EQ(EnrollOne(), 1);
  emu::FingerprintFaults f;
  // The refusal targets one command code only, and it uses up the fault the first time it fires.
  f.refuseCommand = cmd::kFormat;
  f.refuseStatus = emu::kStatusNotAuthorised;
  module->SetFaults(f);
  EXPECT_EQ(Status(cmd::kGetErrorCount, {}, 8), emu::kStatusOk) << "other commands pass";
  Send(Packet(cmd::kFormat, {}, false), 9);
  Advance(milliseconds(300));
  // The refused format still answers after the 300 ms format time, with refuseStatus and a valid
  // CRC.
  const emu::TransparentBlock refused = Read();
  EXPECT_TRUE(CrcMatches(refused, 9));
  EXPECT_EQ(refused[5], emu::kStatusNotAuthorised);
  EXPECT_TRUE(module->Inspect().slots[0].occupied) << "the refused format wiped nothing";
  EXPECT_EQ(module->Faults().refuseCommand, 0) << "spent";
  // With the fault used up, the next format runs and frees slot 1.
  Send(Packet(cmd::kFormat, {}, false), 9);
  Advance(milliseconds(300));
  EXPECT_EQ(Read()[5], emu::kStatusOk);
  EXPECT_FALSE(module->Inspect().slots[0].occupied);
}

// Adds a fixture that fills every part of the module's state and reads the key block.
class ModuleStateTest : public ModuleTest {
 protected:
  // A module with something in every part of its state.
  void Populate() {
    // Afterwards slots 1 and 3 are occupied and slot 3 is named, the ID and PIN are changed, and
    // red blinks while blue is on. The two wrong PINs leave the counter at 2 with no session open.
    ASSERT_EQ(VerifyPin("318274"), emu::kStatusOk);
    ASSERT_EQ(EnrollOne(), 1);
    ASSERT_EQ(EnrollOne(), 2);
    ASSERT_EQ(EnrollOne(), 3);
    ASSERT_EQ(Status(cmd::kDeleteFingerprint, {2, 0}, 9), emu::kStatusOk);
    ASSERT_EQ(Status(cmd::kRenameFingerprint, RenameParams(3, "Left index"), 9), emu::kStatusOk);
    ASSERT_EQ(Status(cmd::kSetFpId, Bytes(64, 0x7C), 9), emu::kStatusOk);
    ASSERT_EQ(Status(cmd::kChangePin, PinParams("Disk-Pass-99"), 9), emu::kStatusOk);
    ASSERT_EQ(Status(cmd::kRedLedBlink, {}, 9), emu::kStatusOk);
    ASSERT_EQ(Status(cmd::kBlueLedOn, {}, 9), emu::kStatusOk);
    ASSERT_EQ(VerifyPin("nope-nope"), emu::kStatusFailed);
    ASSERT_EQ(VerifyPin("nope-nope"), emu::kStatusFailed);
  }
  // Gets an all-zero answer unless a PIN session is open, so callers verify the PIN first.
  Bytes Key() {
    const emu::TransparentBlock b = Exchange(Packet(cmd::kGetDek, {0, 0}), 73);
    return Bytes(b.begin() + 6, b.begin() + 70);
  }
};

TEST_F(ModuleStateTest, StateRoundTripsIntoAFreshModule) {
  Populate();
  const Bytes key = [this] {
    // The correct PIN clears the counter to 0, and the single wrong PIN that follows leaves it at
    // 1, which the loaded module must show.
    EXPECT_EQ(VerifyPin("Disk-Pass-99"), emu::kStatusOk);
    return Key();
  }();
  ASSERT_EQ(VerifyPin("nope"), emu::kStatusFailed);
  const std::vector<uint8_t> saved = module->SaveState();
  const emu::FingerprintModuleView before = module->Inspect();

  // A module built with default options stands in for the freshly powered device.
  Make({});
  std::string error;
  ASSERT_TRUE(module->LoadState(saved.data(), saved.size(), error)) << error;
  EXPECT_TRUE(error.empty());
  const emu::FingerprintModuleView after = module->Inspect();
  // Loading restores stored data but neither the connection nor the PIN session.
  EXPECT_FALSE(after.connected) << "loading is a power-up";
  EXPECT_FALSE(after.pinVerified);
  EXPECT_EQ(after.wrongPinCount, 1);
  EXPECT_EQ(after.moduleId, before.moduleId);
  EXPECT_EQ(after.red, emu::LedState::kBlink);
  EXPECT_EQ(after.blue, emu::LedState::kOn);
  EXPECT_EQ(after.green, emu::LedState::kOff);
  for (size_t i = 0; i < emu::kFingerprintSlots; ++i) {
    EXPECT_EQ(after.slots[i].occupied, before.slots[i].occupied) << i;
    EXPECT_EQ(after.slots[i].name, before.slots[i].name) << i;
  }
  EXPECT_EQ(after.slots[2].name, "Left index");
  // Saving the loaded module reproduces the loaded bytes exactly.
  EXPECT_EQ(module->SaveState(), saved);
  module->OnConnect();
  EXPECT_EQ(VerifyPin("318274"), emu::kStatusFailed);
  EXPECT_EQ(VerifyPin("Disk-Pass-99"), emu::kStatusOk);
  // The key block survives the save and load unchanged.
  EXPECT_EQ(Key(), key);
}

TEST_F(ModuleStateTest, DamagedStateIsRefusedAndChangesNothing) {
  Populate();
  const Bytes good = module->SaveState();
  // Rewrites the trailing checksum so that only the content check can catch the damage.
  const auto resealed = [](Bytes b) {
    // Recomputes a standard reflected CRC-32 (start 0xFFFFFFFF, final inversion) over every byte
    // except the last four, and stores it high byte first in those four.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i + 4 < b.size(); ++i) {
      crc ^= b[i];
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    crc = ~crc;
    for (int k = 0; k < 4; ++k) b[b.size() - 4 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    return b;
  };
  const size_t payload = 12;
  // The slot records start at 12 + 1 + 17 + 1 + 64 + 64 = 159. The cases place a PIN length at
  // offset 12 (at most 17), and in each 30-byte slot record a flag and then a name length of at
  // most 28.
  const size_t slots = payload + 1 + 17 + 1 + 64 + 64;
  const auto with = [&good](size_t at, uint8_t value) {
    Bytes b = good;
    b.at(at) = value;
    return b;
  };
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"truncated", Bytes(good.begin(), good.end() - 1)},
      {"extended", [&] { Bytes b = good; b.push_back(0); return b; }()},
      {"one bit flipped", with(slots + 5, good[slots + 5] ^ 0x04)},
      {"bad magic", resealed(with(0, 'X'))},
      {"unknown version", resealed(with(9, 2))},
      {"PIN length zero", resealed(with(payload, 0))},
      {"PIN length beyond the field", resealed(with(payload, 18))},
      {"slot flag not 0/1", resealed(with(slots, 7))},
      {"name longer than its field", resealed(with(slots + 1, 29))},
      {"free slot with a name", resealed(with(slots + 30 + 1, 3))},  // slot 2 was deleted
      {"LED value", resealed(with(slots + 8 * 30, 9))},
  };
  // Pins down the assumed layout: 159 + 8 × 30 + 3 + 2 + 4 = 408 bytes, with the last four being
  // the checksum.
  ASSERT_EQ(good.size(), slots + 8 * 30 + 3 + 2 + 4);
  std::string error;
  // A resealed copy of the good state must load, so each case below fails on its content and not
  // on its checksum.
  ASSERT_TRUE(module->LoadState(resealed(good).data(), good.size(), error)) << "the resealer is faithful";
  Make({});
  const Bytes fresh = module->SaveState();
  // Every refused load must leave the module byte-for-byte as it was when fresh, and must report
  // an error.
  for (const auto& c : cases) {
    error.clear();
    EXPECT_FALSE(module->LoadState(c.bytes.data(), c.bytes.size(), error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(module->SaveState(), fresh) << c.what;
  }
  // A null buffer with a non-zero size is refused as well.
  EXPECT_FALSE(module->LoadState(nullptr, 100, error));
}

TEST_F(ModuleStateTest, PowerCycleKeepsFlashAndForgetsTheSession) {
  Populate();
  ASSERT_EQ(VerifyPin("Disk-Pass-99"), emu::kStatusOk);
  // The scripted no-match belongs to the session, which the power cycle must discard.
  module->ScriptNoMatch();
  const Bytes before = module->SaveState();
  module->PowerCycle();
  // The stored data is unchanged, but the connection and the session are gone.
  EXPECT_EQ(module->SaveState(), before);
  const emu::FingerprintModuleView v = module->Inspect();
  EXPECT_FALSE(v.connected);
  EXPECT_FALSE(v.pinVerified);
  module->OnConnect();
  Send(Packet(cmd::kVerifyFingerprint), 74);
  Advance(milliseconds(500));
  EXPECT_EQ(Read()[5], emu::kStatusOk) << "the scripted no-match did not survive the power cycle";
}

TEST_F(ModuleStateTest, SecretsStayOutOfDescriptionsAndTraces) {
  std::vector<std::string> trace;
  // The trace collects lines from before Populate onward, so the PIN changes and verifications are
  // recorded too.
  module->SetTrace([&trace](const std::string& line) { trace.push_back(line); });
  Populate();
  const Bytes key = Key();
  ASSERT_FALSE(trace.empty());

  const std::string pin = "Disk-Pass-99";
  const Bytes verify = WriteBlock(Packet(cmd::kVerifyPin, PinParams(pin), false), 9);
  // Feeding the raw block directly yields the exact block bytes that DescribeWriteBlock is given.
  module->OnTransparentWrite(verify.data(), verify.size());
  const emu::TransparentBlock accepted = Read();
  ASSERT_EQ(accepted[5], emu::kStatusOk);
  const std::string writeText = emu::FingerprintModule::DescribeWriteBlock(verify.data(), verify.size());
  Bytes bare(512, 0);
  // Copies the 26 packet bytes (offsets 4 to 29) without the first four bytes of the block into a
  // zeroed 512-byte buffer, so the masking is also checked on a block without that prefix.
  std::copy(verify.begin() + 4, verify.begin() + 30, bare.begin());
  const std::string bareText = emu::FingerprintModule::DescribeWriteBlock(bare.data(), bare.size());
  Send(Packet(cmd::kGetDek, {0, 0}), 73);
  const std::string keyText = emu::FingerprintModule::DescribeReadBlock(Read());

  // The PIN in hex as a trace would print it, and the key's first bytes.
  const auto hex = [](const uint8_t* p, size_t n) {
    // Formats bytes as uppercase hex pairs separated by spaces, in the same style as the
    // descriptions.
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "%02X", p[i]);
      if (!s.empty()) s += ' ';
      s += buf;
    }
    return s;
  };
  // Only the first three bytes of the PIN and of the key are searched for.
  const std::string pinHex = hex(reinterpret_cast<const uint8_t*>(pin.data()), 3);
  const std::string keyHex = hex(key.data(), 3);
  EXPECT_EQ(writeText.find(pinHex), std::string::npos) << writeText;
  // The descriptions must show the leading bytes but print ** where the PIN or key bytes begin.
  EXPECT_NE(writeText.find("00 1A 00 09 | 55 AA 00 03 00 00 **"), std::string::npos) << writeText;
  EXPECT_NE(bareText.find("55 AA 00 03 00 00 **"), std::string::npos) << bareText;
  EXPECT_EQ(bareText.find(pinHex), std::string::npos) << bareText;
  EXPECT_NE(keyText.find("55 AA 00 0B 00 00 **"), std::string::npos) << keyText;
  EXPECT_EQ(keyText.find(keyHex), std::string::npos) << keyText;

  const std::string described = module->Describe();
  // Describe hides the PIN but shows fingerprint names in quotes.
  EXPECT_NE(described.find("pin=(hidden)"), std::string::npos) << described;
  EXPECT_NE(described.find("\"Left index\""), std::string::npos) << described;
  for (const std::string& text : trace) {
    EXPECT_EQ(text.find(pin), std::string::npos) << text;
    EXPECT_EQ(text.find(pinHex), std::string::npos) << text;
    EXPECT_EQ(text.find(keyHex), std::string::npos) << text;
  }
  EXPECT_EQ(described.find(pin), std::string::npos);
  EXPECT_EQ(described.find(keyHex), std::string::npos);
}

TEST_F(ModuleTest, RefusedCommandIsNotCarriedOutAndTheFaultIsSpentOnce) {
  ASSERT_EQ(VerifyPin("318274"), emu::kStatusOk);
  emu::FingerprintFaults f;
  f.refuseCommand = emu::fpcmd::kChangePin;
  f.refuseStatus = emu::kStatusNotAuthorised;
  module->SetFaults(f);
  // 0 is the value of kStatusOk.
  EXPECT_EQ(Status(emu::fpcmd::kGetErrorCount, {}, 8), 0);  // other commands pass
  EXPECT_EQ(Status(emu::fpcmd::kChangePin, PinParams("Other1"), 9), emu::kStatusNotAuthorised);
  EXPECT_EQ(module->Faults().refuseCommand, 0);
  // The refused change left the old PIN in place, and the next change goes through because the
  // fault is used up.
  EXPECT_EQ(VerifyPin("Other1"), emu::kStatusFailed);  // the PIN was not changed
  EXPECT_EQ(VerifyPin("318274"), emu::kStatusOk);
  EXPECT_EQ(Status(emu::fpcmd::kChangePin, PinParams("Other1"), 9), emu::kStatusOk);
}

}  // namespace
