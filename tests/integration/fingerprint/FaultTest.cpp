// The protocol's failure paths driven by the emulator's faults: corrupted answers, a silent
// module, a module that never gets ready, a closed channel and failing transfers.
#include <chrono>

#include "EmulatedDisk.h"

namespace fptest {
namespace {

using FaultTest = EmulatedDiskTest;
using Clock = std::chrono::steady_clock;

// One corrupted answer: the call returns 15 yet still copies the answer into rp, whose CRC
// recomputed over its first 7 bytes differs from the one in Data[1] and Data[2]; only that answer
// is hit, so the next call returns 0.
TEST_F(FaultTest, CorruptedCrcGives15WithTheAnswerCopied) {
  emu::FingerprintFaults f;
  f.responseCrc = emu::CrcFault::kOnce;
  Module().SetFaults(f);
  ResponsePacket rp{};
  EXPECT_EQ(Get_Permission_State(letter, &rp), 15u);
  EXPECT_EQ(rp.Sync[0], 0x55);
  EXPECT_EQ(rp.CMD, 0x02);
  EXPECT_NE(Check_CRC(reinterpret_cast<const unsigned char*>(&rp), 7), rp.Data[1] << 8 | rp.Data[2]);
  EXPECT_NE(Log().find("Get_Permission_State---CRCCheckResult =0"), std::string::npos);
  EXPECT_EQ(Get_Permission_State(letter, &rp), 0u) << "the next answer is whole again";
}

// Even with the CRC failing (15), the 64-byte ID is still copied out.
TEST_F(FaultTest, ModuleIdDeliveredDespiteItsCrc) {
  Bytes id(64, 0x42);
  ResponsePacket rp{};
  ASSERT_EQ(Set_FP_ID(letter, id.data(), &rp), 0u);
  emu::FingerprintFaults f;
  f.responseCrc = emu::CrcFault::kOnce;
  Module().SetFaults(f);
  unsigned char back[64] = {};
  EXPECT_EQ(Get_FP_ID(letter, back, &rp), 15u);
  EXPECT_EQ(Bytes(back, back + 64), id);
}

// Every read finds no answer: FormatFP gives up with 2 after exactly 30 reads, and 3 to 6 s in all
// puts each read at roughly 100 to 200 ms.
TEST_F(FaultTest, SilentModuleTimesOutAfterThirtyPolls) {
  emu::FingerprintFaults f;
  f.neverAnswers = true;
  Module().SetFaults(f);
  ResponsePacket rp{};
  const auto start = Clock::now();
  EXPECT_EQ(FormatFP(letter, &rp), 2u);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_GE(waited.count(), 3000);
  EXPECT_LT(waited.count(), 6000);
  size_t reads = 0;
  for (const Seen& s : recorder->Take()) reads += s.IsTransparentRead() ? 1 : 0;
  EXPECT_EQ(reads, 30u);
  EXPECT_EQ(Module().Inspect().slots[0].occupied, false);
}

// A module that is never ready makes switching on give 2009 after 10 status probes and no switch
// command, and later commands give 2009 too; with notReadyProbes at 2 it succeeds and reports 2
// attempts.
TEST_F(FaultTest, ModuleThatNeverGetsReady) {
  emu::FingerprintFaults f;
  f.neverReady = true;
  Module().SetFaults(f);
  int attempts = -1;
  EXPECT_EQ(SoftWareStateCMD(letter, 1, &attempts), 2009u);
  EXPECT_EQ(attempts, 10);
  size_t probes = 0, switches = 0;
  for (const Seen& s : recorder->Take()) {
    probes += s.IsProbe() ? 1 : 0;
    switches += s.IsSwitch() ? 1 : 0;
  }
  EXPECT_EQ(probes, 10u);
  EXPECT_EQ(switches, 0u);
  ResponsePacket rp{};
  EXPECT_EQ(FormatFP(letter, &rp), 2009u);

  f.neverReady = false;
  f.notReadyProbes = 2;
  Module().SetFaults(f);
  ASSERT_EQ(SoftWareStateCMD(letter, 1, &attempts), 0u);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(Get_Permission_State(letter, &rp), 0u);
}

TEST_F(FaultTest, SwitchingOffClosesTheChannel) {
  ASSERT_TRUE(Module().Inspect().connected);
  // Switching off sends one command and no probe; afterwards a module command returns 2009 without
  // sending anything.
  ASSERT_EQ(SoftWareStateCMD(letter, 0, nullptr), 0u);
  EXPECT_FALSE(Module().Inspect().connected);
  const auto seen = recorder->Take();
  ASSERT_EQ(seen.size(), 1u) << "no probe when switching off";
  EXPECT_EQ(seen[0].clear[0], 0x55);
  EXPECT_EQ(seen[0].clear[1], 0xAA);
  EXPECT_EQ(Get_Module_Status_Req(letter), 2009u);
  EXPECT_TRUE(recorder->Take().empty());
}

TEST_F(FaultTest, FailingTransfersAreReturnedAsTheirCode) {
  ResponsePacket rp{};
  emu::FaultRule rule;
  rule.type = emu::FaultType::kCheckCondition;
  rule.command = "transparent-read";
  disk->Faults().Add(rule);
  // Filling rp with 0xEE makes an untouched record visible: a failing read returns 1 and leaves it
  // as it was.
  std::memset(&rp, 0xEE, sizeof rp);
  EXPECT_EQ(ForceFPIdle(letter, &rp), 1u);
  EXPECT_EQ(rp.CMD, 0xEE) << "the record stays untouched";

  rule.command = "transparent-write";
  disk->Faults().Add(rule);
  EXPECT_EQ(ForceFPIdle(letter, &rp), 1u);
  // A rule left at its default times fires once, so the next call passes.
  EXPECT_EQ(ForceFPIdle(letter, &rp), 0u) << "the fault fired once";

  rule.command = "module-switch";
  disk->Faults().Add(rule);
  EXPECT_EQ(SoftWareStateCMD(letter, 1, nullptr), 15u);
  // A failed switch returns 15 and leaves FPModuleState at 0.
  EXPECT_EQ(FPModuleState.load(), 0);

  rule.command = "module-status";
  // With times at 0 the status probe fails on each of the 10 attempts, and the switch returns 5.
  rule.times = 0;
  disk->Faults().Add(rule);
  int attempts = -1;
  EXPECT_EQ(SoftWareStateCMD(letter, 1, &attempts), 5u);
  EXPECT_EQ(attempts, 10);
}

}  // namespace
}  // namespace fptest
