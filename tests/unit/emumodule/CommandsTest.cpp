// The command set: PIN and its counter, slots, enrolment over time, verification, cancel, the
// module ID, the key block, format, LEDs, upgrade and test commands.
#include "Deploy/Deployment.h"
#include "ModuleHarness.h"

namespace {

using namespace emutest;
namespace cmd = emu::fpcmd;

// The PIN a freshly made module accepts; the first test checks that it equals the deployment
// default factory password.
constexpr char kFactoryPin[] = "318274";

// The deployment settings are swapped before the module is built, so the module must take its
// factory PIN from them when it is constructed. The saved settings are put back at the end so the
// tests that follow see the defaults again.
TEST_F(ModuleTest, FactoryPinComesFromTheDeploymentSettings) {
  const deploy::Settings saved = deploy::Get();
  deploy::Settings changed = saved;
  changed.factoryPassword = "987654321";
  deploy::Override(changed);
  emu::FingerprintModuleOptions options;
  // The module's clock reads the fixture's now member, as it does in the modules the fixture
  // builds.
  options.now = [this] { return now; };
  // Replaces the fixture's module with one built from these options alone.
  module = std::make_unique<emu::FingerprintModule>(options);  // no factory PIN of its own
  module->OnConnect();
  EXPECT_EQ(VerifyPin(kFactoryPin), emu::kStatusFailed);
  EXPECT_EQ(VerifyPin("987654321"), emu::kStatusOk);
  deploy::Override(saved);
  // After the restore, the default password is kFactoryPin again, which every other test here
  // relies on.
  EXPECT_EQ(deploy::Defaults().factoryPassword, kFactoryPin);
}

TEST_F(ModuleTest, WrongPinsCountUpResetOnSuccessAndLockAtTheLimit) {
  // Sends kGetErrorCount and reads the wrong-PIN counter from byte 5 of its 8-byte answer.
  const auto count = [this] {
    const emu::TransparentBlock answer = Exchange(Packet(cmd::kGetErrorCount), 8);
    return answer[5];
  };
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(VerifyPin("111111"), emu::kStatusFailed);
  EXPECT_EQ(VerifyPin("31827"), emu::kStatusFailed);            // a prefix is wrong
  EXPECT_EQ(VerifyPin("3182740"), emu::kStatusFailed);          // so is a longer PIN
  // Twenty characters exceed the PIN field, yet the attempt still counts as one wrong try, which
  // brings the count to 4.
  EXPECT_EQ(VerifyPin(std::string(20, '3')), emu::kStatusFailed);  // length beyond the field
  EXPECT_EQ(count(), 4);
  EXPECT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  EXPECT_EQ(count(), 0);
  // Ten wrong PINs in a row reach the lock limit; the streamed i tells which attempt broke the
  // expectation.
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(VerifyPin("000000"), emu::kStatusFailed) << i;
  EXPECT_EQ(count(), 10);
  EXPECT_TRUE(module->Inspect().pinLocked);
  // A locked module answers even the right PIN with kStatusProgress instead of kStatusOk, and the
  // count stays at 10, so tries made while locked are not counted.
  EXPECT_EQ(VerifyPin(kFactoryPin), emu::kStatusProgress) << "the right PIN no longer opens a locked module";
  EXPECT_EQ(count(), 10);
  // Format is the way out of the lock: it answers only after 300 ms, clears the counter and makes
  // the factory PIN work again.
  Send(Packet(cmd::kFormat, {}, false), 9);
  Advance(milliseconds(300));
  EXPECT_EQ(Read()[5], emu::kStatusOk);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
}

TEST_F(ModuleTest, WrongPinEndsAVerifiedSession) {
  ASSERT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  // Byte 6 of the 9-byte permission answer is 1 while a PIN session is open; one wrong PIN drops
  // it back to 0.
  EXPECT_EQ(Exchange(Packet(cmd::kGetPermissionState, {}, false), 9)[6], 1);
  ASSERT_EQ(VerifyPin("123456"), emu::kStatusFailed);
  EXPECT_EQ(Exchange(Packet(cmd::kGetPermissionState, {}, false), 9)[6], 0);
}

TEST_F(ModuleTest, ChangedPinReplacesTheOldOne) {
  ASSERT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  // An empty new PIN is refused, while a 16-character one is accepted and replaces the factory
  // PIN.
  EXPECT_EQ(Status(cmd::kChangePin, PinParams(""), 9), emu::kStatusFailed);
  EXPECT_EQ(Status(cmd::kChangePin, PinParams("Secret-Pass-16ch"), 9), emu::kStatusOk);
  EXPECT_EQ(VerifyPin(kFactoryPin), emu::kStatusFailed);
  EXPECT_EQ(VerifyPin("Secret-Pass-16ch"), emu::kStatusOk);
}

TEST_F(ModuleTest, ChangesAreRefusedUntilThePinWasVerified) {
  // Each row holds a command code, its parameters and the answer length the harness expects. With
  // no PIN verified yet, every one must be answered with kStatusNotAuthorised.
  const struct {
    uint8_t code;
    Bytes params;
    uint16_t answer;
  } changes[] = {
      {cmd::kChangePin, PinParams("654321"), 9},
      {cmd::kRenameFingerprint, RenameParams(1, "Thumb"), 9},
      {cmd::kDeleteFingerprint, {1, 0}, 9},
      {cmd::kEnroll, {}, 10},
      {cmd::kGetDek, {0, 0}, 73},
      {cmd::kUpgradeRequest, {}, 9},
  };
  for (const auto& c : changes) {
    const emu::TransparentBlock answer = Exchange(Packet(c.code, c.params), c.answer);
    EXPECT_EQ(answer[5], emu::kStatusNotAuthorised) << int(c.code);
    // The refused key request must also leave all 64 key bytes (offsets 6 to 69) zero.
    if (c.code == cmd::kGetDek) {
      EXPECT_TRUE(std::all_of(answer.begin() + 6, answer.begin() + 70, [](uint8_t b) { return b == 0; }));
    }
  }
  // The refused kChangePin left the factory PIN in place, and the refused kEnroll left the module
  // idle.
  EXPECT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk) << "the PIN was not changed";
  EXPECT_EQ(module->Inspect().activity, emu::ModuleActivity::kIdle);
}

TEST_F(ModuleTest, EnrolmentReportsProgressOverTimeAndCompletesIntoAFreeSlot) {
  ASSERT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  // Slots 1 and 2 are filled and slot 1 is then freed, so the lowest free slot is 1 rather than 3.
  ASSERT_EQ(EnrollOne(), 1);
  ASSERT_EQ(EnrollOne(), 2);
  ASSERT_EQ(Status(cmd::kDeleteFingerprint, {1, 0}, 9), emu::kStatusOk);

  // Nothing is answered at first; the first touch falls due at 600 ms, so after 599 ms there is
  // still no report, and 1 ms more brings the first one.
  Send(Packet(cmd::kEnroll, {}, false), 10);
  EXPECT_TRUE(IsNoAnswer(Read())) << "nothing before the first touch";
  Advance(milliseconds(599));
  EXPECT_TRUE(IsNoAnswer(Read()));
  EXPECT_EQ(module->Inspect().activity, emu::ModuleActivity::kEnrolling);
  std::vector<int> percents;
  // Touches follow every 600 ms. Each touch yields exactly one 10-byte progress report, with the
  // percentage in byte 6 rising by 20.
  for (int touch = 0; touch < 4; ++touch) {
    Advance(milliseconds(touch == 0 ? 1 : 600));
    const emu::TransparentBlock report = Read();
    ASSERT_TRUE(CrcMatches(report, 10));
    EXPECT_EQ(report[3], cmd::kEnroll);
    EXPECT_EQ(report[5], emu::kStatusProgress);
    percents.push_back(report[6]);
    EXPECT_TRUE(IsNoAnswer(Read())) << "one report per touch";
  }
  EXPECT_EQ(percents, (std::vector<int>{20, 40, 60, 80}));
  // The fifth touch, at 5 × 600 = 3000 ms, completes the enrolment with kStatusOk and the chosen
  // slot number in byte 6.
  Advance(milliseconds(600));
  const emu::TransparentBlock done = Read();
  EXPECT_EQ(done[5], emu::kStatusOk);
  EXPECT_EQ(done[6], 1) << "the lowest free slot";
  EXPECT_TRUE(module->Inspect().slots[0].occupied);
  EXPECT_EQ(module->Inspect().activity, emu::ModuleActivity::kIdle);
}

TEST_F(ModuleTest, ReportsThatFellDueWhileTheHostWaitedArriveInOrder) {
  ASSERT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  Send(Packet(cmd::kEnroll, {}, false), 10);
  // 10 s covers all five touches (3000 ms). The four progress reports and the completion are
  // queued and come out in order on successive reads, so the literals 2 and 0 are the progress and
  // Ok statuses.
  Advance(milliseconds(10'000));
  std::vector<int> statuses;
  for (emu::TransparentBlock b = Read(); !IsNoAnswer(b); b = Read()) statuses.push_back(b[5]);
  EXPECT_EQ(statuses, (std::vector<int>{2, 2, 2, 2, 0}));
}

TEST_F(ModuleTest, ScriptedTouchesDecideEachSample) {
  emu::FingerprintModuleOptions options;
  // With autoTouch off, enrolment samples happen only when a touch is scripted: 5 s pass with no
  // report at all.
  options.autoTouch = false;
  Make(options);
  ASSERT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  Send(Packet(cmd::kEnroll, {}, false), 10);
  Advance(milliseconds(5'000));
  EXPECT_TRUE(IsNoAnswer(Read())) << "no finger, no report";
  // Two samples are queued. The good one is taken at once and reports 20%, while the bad one has
  // to wait one 600 ms interval.
  module->ScriptEnrollTouch(true);
  module->ScriptEnrollTouch(false);
  const emu::TransparentBlock good = Read();
  EXPECT_EQ(good[5], emu::kStatusProgress);
  EXPECT_EQ(good[6], 20);
  EXPECT_TRUE(IsNoAnswer(Read())) << "the next touch comes one interval later";
  Advance(milliseconds(600));
  const emu::TransparentBlock bad = Read();
  EXPECT_EQ(bad[5], emu::kStatusFailed);
  EXPECT_EQ(bad[6], 20) << "a bad sample does not advance the progress";
  // Four more good touches over 4 × 600 = 2400 ms give 40, 60 and 80 and then the completion,
  // whose byte 6 is slot 1. The bad sample did not count toward the five good ones.
  for (int i = 0; i < 4; ++i) module->ScriptEnrollTouch(true);
  Advance(milliseconds(2'400));
  std::vector<int> got;
  for (emu::TransparentBlock b = Read(); !IsNoAnswer(b); b = Read()) got.push_back(b[6]);
  EXPECT_EQ(got, (std::vector<int>{40, 60, 80, 1}));
}

TEST_F(ModuleTest, EnrolmentWithEveryslotTakenIsRefused) {
  ASSERT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  // Eight enrolments fill every slot, so the ninth is refused at once, with no time advanced, and
  // the module stays idle.
  for (int slot = 1; slot <= 8; ++slot) ASSERT_EQ(EnrollOne(), slot);
  Send(Packet(cmd::kEnroll, {}, false), 10);
  EXPECT_EQ(Read()[5], emu::kStatusNoFreeSlot);
  EXPECT_EQ(module->Inspect().activity, emu::ModuleActivity::kIdle);
}

TEST_F(ModuleTest, CancelAbandonsEnrolmentAndDropsItsReports) {
  ASSERT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  Send(Packet(cmd::kEnroll, {}, false), 10);
  // At 1300 ms the touches at 600 and 1200 ms have each queued a report.
  Advance(milliseconds(1'300));  // two reports wait unread
  // Cancel answers kStatusOk and discards the queued reports; no further touches run afterwards,
  // and nothing is stored in slot 1.
  const emu::TransparentBlock cancel = Exchange(Packet(cmd::kCancel), 10);
  EXPECT_EQ(cancel[5], emu::kStatusOk);
  Advance(milliseconds(10'000));
  EXPECT_TRUE(IsNoAnswer(Read()));
  EXPECT_EQ(module->Inspect().activity, emu::ModuleActivity::kIdle);
  EXPECT_FALSE(module->Inspect().slots[0].occupied);
  EXPECT_EQ(Exchange(Packet(cmd::kCancel), 10)[5], emu::kStatusOk) << "cancel with nothing running";
}

TEST_F(ModuleTest, VerificationMatchesNoMatchAndEmptyModule) {
  // Sends one verification, waits the 500 ms the finger takes to land, checks the 74-byte answer's
  // CRC, and returns its status and matched slot.
  const auto verify = [this] {
    Send(Packet(cmd::kVerifyFingerprint), 74);
    Advance(milliseconds(500));
    const emu::TransparentBlock answer = Read();
    EXPECT_TRUE(CrcMatches(answer, 74));
    return std::pair<int, int>(answer[5], answer[6]);
  };
  // Before any PIN or enrolment, verification answers kStatusNotAuthorised with slot 0.
  EXPECT_EQ(verify(), (std::pair<int, int>(emu::kStatusNotAuthorised, 0))) << "nothing enrolled";
  ASSERT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(EnrollOne(), i + 1);

  // The answer arrives at exactly 500 ms, not at 499.
  Send(Packet(cmd::kVerifyFingerprint), 74);
  Advance(milliseconds(499));
  EXPECT_TRUE(IsNoAnswer(Read())) << "the finger is not on the sensor yet";
  Advance(milliseconds(1));
  EXPECT_EQ(Read()[6], 1) << "an unscripted finger is the first enrolled one";

  // ScriptMatch picks the slot that will match. ScriptNoMatch and a match on an empty slot (only
  // slots 1 to 3 are filled) both answer kStatusProgress.
  module->ScriptMatch(3);
  EXPECT_EQ(verify(), (std::pair<int, int>(emu::kStatusOk, 3)));
  module->ScriptNoMatch();
  EXPECT_EQ(verify().first, emu::kStatusProgress);
  module->ScriptMatch(6);  // a slot that holds nothing cannot match
  EXPECT_EQ(verify().first, emu::kStatusProgress);
}

TEST_F(ModuleTest, VerificationWithoutAFingerWaitsUntilCancelled) {
  emu::FingerprintModuleOptions options;
  options.autoTouch = false;
  Make(options);
  ASSERT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  // With autoTouch off, five good touches are queued beforehand so that EnrollOne can finish its
  // five samples.
  module->ScriptEnrollTouch(true);
  module->ScriptEnrollTouch(true);
  module->ScriptEnrollTouch(true);
  module->ScriptEnrollTouch(true);
  module->ScriptEnrollTouch(true);
  ASSERT_EQ(EnrollOne(), 1);
  Send(Packet(cmd::kVerifyFingerprint), 74);
  // With no finger scripted, the verification stays in kVerifying for 10 s without answering.
  Advance(milliseconds(10'000));
  EXPECT_TRUE(IsNoAnswer(Read()));
  EXPECT_EQ(module->Inspect().activity, emu::ModuleActivity::kVerifying);
  EXPECT_EQ(Exchange(Packet(cmd::kCancel), 10)[5], emu::kStatusOk);
  // A match scripted after the cancel has nothing left to answer.
  module->ScriptMatch(1);
  Advance(milliseconds(1'000));
  EXPECT_TRUE(IsNoAnswer(Read())) << "a cancelled verification reports nothing";
}

TEST_F(ModuleTest, ListRenameAndDeleteKeepTheSlotRecords) {
  ASSERT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(EnrollOne(), i + 1);
  const std::string longest(28, 'N');
  // Rename and delete follow one pattern: kStatusOk on an occupied slot and kStatusProgress on a
  // free one. kStatusFailed is returned for slot 9 or slot 0, which are out of range, and for an
  // empty name.
  EXPECT_EQ(Status(cmd::kRenameFingerprint, RenameParams(5, "Thumb"), 9), emu::kStatusOk);
  EXPECT_EQ(Status(cmd::kRenameFingerprint, RenameParams(2, longest), 9), emu::kStatusOk);
  EXPECT_EQ(Status(cmd::kRenameFingerprint, RenameParams(7, "Free"), 9), emu::kStatusProgress) << "empty slot";
  EXPECT_EQ(Status(cmd::kRenameFingerprint, RenameParams(9, "Nine"), 9), emu::kStatusFailed);
  EXPECT_EQ(Status(cmd::kRenameFingerprint, RenameParams(1, ""), 9), emu::kStatusFailed);
  EXPECT_EQ(Status(cmd::kDeleteFingerprint, {4, 0}, 9), emu::kStatusOk);
  EXPECT_EQ(Status(cmd::kDeleteFingerprint, {4, 0}, 9), emu::kStatusProgress) << "already free";
  EXPECT_EQ(Status(cmd::kDeleteFingerprint, {0, 0}, 9), emu::kStatusFailed);

  // The 265-byte list answer carries eight 32-byte records starting at offset 6 (6 + 8 × 32 =
  // 262).
  const emu::TransparentBlock list = Exchange(Packet(cmd::kGetFingerprintList, {}, false), 265);
  EXPECT_EQ(list[5], emu::kStatusOk);
  // In record k, at offset 6 + 32k, byte 0 holds the slot number, byte 2 the name length, bytes 3
  // to 30 the name (28 bytes), and byte 31 a flag that is 1 on occupied slots.
  const auto record = [&list](int k) { return list.data() + 6 + 32 * k; };
  // Read as a C string, relying on the zero that follows the five name bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record(4) + 3)), "Thumb");
  EXPECT_EQ(record(4)[0], 5);
  EXPECT_EQ(record(4)[1], 1);
  EXPECT_EQ(record(4)[2], 5);
  EXPECT_EQ(record(4)[31], 1);
  // Read with an explicit length, because a 28-byte name leaves no room for a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record(1) + 3), 28), longest);
  EXPECT_EQ(record(1)[31], 1) << "a 28-byte name runs up to the flag byte and leaves it alone";
  EXPECT_EQ(record(0)[31], 1);
  EXPECT_EQ(record(0)[2], 0) << "a new fingerprint has no name";
  // Slot 4 was deleted and slots 6 to 8 were never used; their records must be all zeros.
  for (int k : {3, 5, 6, 7}) {
    EXPECT_TRUE(std::all_of(record(k), record(k) + 32, [](uint8_t b) { return b == 0; })) << "record " << k;
  }
}

TEST_F(ModuleTest, ModuleIdPairsOnceAndNeedsThePinToChange) {
  Bytes id(64);
  // Gives every byte position its own value (0xA0 to 0xDF), so a shifted or reordered ID would be
  // caught.
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xA0 + i);
  // The 73-byte ID answer carries the 64 ID bytes at offsets 6 to 69.
  const emu::TransparentBlock fresh = Exchange(Packet(cmd::kGetFpId), 73);
  EXPECT_TRUE(std::all_of(fresh.begin() + 6, fresh.begin() + 70, [](uint8_t b) { return b == 0; }))
      << "a new module is unpaired";
  EXPECT_EQ(Status(cmd::kSetFpId, id, 9), emu::kStatusOk) << "pairing right after a format needs no PIN";
  const emu::TransparentBlock got = Exchange(Packet(cmd::kGetFpId), 73);
  EXPECT_EQ(Bytes(got.begin() + 6, got.begin() + 70), id);
  Bytes other(64, 0x11);
  // Once paired, the module refuses a new ID until the PIN is verified.
  EXPECT_EQ(Status(cmd::kSetFpId, other, 9), emu::kStatusNotAuthorised) << "re-pairing a paired module";
  ASSERT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  EXPECT_EQ(Status(cmd::kSetFpId, other, 9), emu::kStatusOk);
  EXPECT_EQ(module->Inspect().moduleId[0], 0x11);
}

TEST_F(ModuleTest, KeyBlockIsReleasedAfterThePinInBothForms) {
  ASSERT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  // Byte 0 of the parameters picks the form: form 1 sets byte 70 of the answer to 1, both forms
  // return the same non-zero 64 key bytes, and form 2 fails.
  const emu::TransparentBlock form0 = Exchange(Packet(cmd::kGetDek, {0, 0}), 73);
  const emu::TransparentBlock form1 = Exchange(Packet(cmd::kGetDek, {1, 0}), 73);
  EXPECT_EQ(form0[5], emu::kStatusOk);
  EXPECT_EQ(form1[5], emu::kStatusOk);
  EXPECT_EQ(form1[70], 1);
  EXPECT_TRUE(std::equal(form0.begin() + 6, form0.begin() + 70, form1.begin() + 6));
  EXPECT_FALSE(std::all_of(form0.begin() + 6, form0.begin() + 70, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(Exchange(Packet(cmd::kGetDek, {2, 0}), 73)[5], emu::kStatusFailed);
}

TEST_F(ModuleTest, FormatReturnsToFactoryState) {
  ASSERT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  const Bytes keyBefore = [this] {
    const emu::TransparentBlock b = Exchange(Packet(cmd::kGetDek, {0, 0}), 73);
    return Bytes(b.begin() + 6, b.begin() + 70);
  }();
  ASSERT_EQ(EnrollOne(), 1);
  ASSERT_EQ(Status(cmd::kRenameFingerprint, RenameParams(1, "Index"), 9), emu::kStatusOk);
  ASSERT_EQ(Status(cmd::kSetFpId, Bytes(64, 0x42), 9), emu::kStatusOk);
  ASSERT_EQ(Status(cmd::kChangePin, PinParams("NewPassword1"), 9), emu::kStatusOk);
  ASSERT_EQ(Status(cmd::kGreenLedOn, {}, 9), emu::kStatusOk);
  // A wrong PIN ends the session and sets the counter to 1, so the format below runs without a
  // session and must also clear the counter.
  ASSERT_EQ(VerifyPin("wrong!"), emu::kStatusFailed);

  Send(Packet(cmd::kFormat, {}, false), 9);
  // Nothing is answered until the 300 ms format time has passed.
  EXPECT_TRUE(IsNoAnswer(Read())) << "a format takes a moment";
  Advance(milliseconds(300));
  EXPECT_EQ(Read()[5], emu::kStatusOk);

  const emu::FingerprintModuleView v = module->Inspect();
  EXPECT_FALSE(v.pinVerified);
  EXPECT_EQ(v.wrongPinCount, 0);
  EXPECT_TRUE(std::none_of(v.slots.begin(), v.slots.end(), [](const emu::SlotView& s) { return s.occupied; }));
  // The ID is back to all zeros, like an unpaired module.
  EXPECT_EQ(v.moduleId, (std::array<uint8_t, 64>{}));
  EXPECT_EQ(v.green, emu::LedState::kOff);
  EXPECT_EQ(VerifyPin("NewPassword1"), emu::kStatusFailed);
  EXPECT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  const emu::TransparentBlock key = Exchange(Packet(cmd::kGetDek, {0, 0}), 73);
  // Format replaces the key block instead of keeping it.
  EXPECT_NE(Bytes(key.begin() + 6, key.begin() + 70), keyBefore) << "a format makes a new key";
}

TEST_F(ModuleTest, LedCommandsSetTheirLed) {
  const struct {
    uint8_t code;
    // A pointer to the view's member selects which LED field each row checks.
    emu::LedState emu::FingerprintModuleView::*led;
    emu::LedState state;
  } cases[] = {
      {cmd::kRedLedBlink, &emu::FingerprintModuleView::red, emu::LedState::kBlink},
      {cmd::kRedLedOff, &emu::FingerprintModuleView::red, emu::LedState::kOff},
      {cmd::kGreenLedOn, &emu::FingerprintModuleView::green, emu::LedState::kOn},
      {cmd::kBlueLedOn, &emu::FingerprintModuleView::blue, emu::LedState::kOn},
      {cmd::kGreenLedOff, &emu::FingerprintModuleView::green, emu::LedState::kOff},
      {cmd::kBlueLedOff, &emu::FingerprintModuleView::blue, emu::LedState::kOff},
  };
  // Rows run in order, so each off row turns off an LED that an earlier row switched on or set
  // blinking.
  for (const auto& c : cases) {
    EXPECT_EQ(Status(c.code, {}, 9), emu::kStatusOk) << int(c.code);
    EXPECT_EQ(module->Inspect().*c.led, c.state) << int(c.code);
  }
}

TEST_F(ModuleTest, IdleStatusAndTestCommandsAnswer) {
  // These answer kStatusOk without any PIN session.
  EXPECT_EQ(Status(cmd::kForceIdle, {}, 9), emu::kStatusOk);
  EXPECT_EQ(Status(cmd::kCalibrationTest, {}, 9), emu::kStatusOk);
  EXPECT_EQ(Status(cmd::kInlineFingerTest, {}, 9), emu::kStatusOk);
  const emu::TransparentBlock status = Exchange(Packet(cmd::kGetModuleStatus, {}, false), 21);
  EXPECT_EQ(status[5], emu::kStatusOk);
}

TEST_F(ModuleTest, UpgradeInstallsAnnouncedImageAndReboots) {
  const auto data = [](size_t n) { return Bytes(n + 1, 0x5A); };  // n data bytes and the trailing zero
  // Without kUpgradeRequest there is no upgrade session, so the image announcement fails. The
  // announced size sits in parameter bytes 3 and 4, high byte first.
  EXPECT_EQ(Status(cmd::kSendUpgradeInfo, {1, 0, 0, 0x07, 0xE6, 0}, 9), emu::kStatusFailed) << "no session";
  ASSERT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  ASSERT_EQ(Status(cmd::kUpgradeRequest, {}, 9), emu::kStatusOk);
  // 0x07E6 = 2 022 bytes: two pieces of the largest size.
  ASSERT_EQ(Status(cmd::kSendUpgradeInfo, {1, 0, 0, 0x07, 0xE6, 0}, 9), emu::kStatusOk);
  // A piece of 1011 data bytes plus the trailing zero makes a 1020-byte packet and a 1024-byte
  // write block, the largest allowed.
  const Bytes largest = Packet(cmd::kSendUpdateData, data(1011));
  ASSERT_EQ(largest.size(), 1020u);
  ASSERT_EQ(WriteBlock(largest, 9).size(), 1024u);
  EXPECT_EQ(Status(cmd::kSendUpdateData, data(1011), 9), emu::kStatusOk);
  // One byte more is rejected as malformed in byte 4 rather than given a status.
  Send(Packet(cmd::kSendUpdateData, data(1012)), 9);
  EXPECT_EQ(Read()[4], emu::kVerdictMalformed) << "a piece beyond 1 011 bytes";
  // The second full piece brings the total to 2 × 1011 = 2022, the announced size, so a further
  // byte exceeds it and fails.
  EXPECT_EQ(Status(cmd::kSendUpdateData, data(1011), 9), emu::kStatusOk);
  EXPECT_EQ(Status(cmd::kSendUpdateData, data(1), 9), emu::kStatusFailed) << "more than announced";

  EXPECT_EQ(Status(cmd::kReboot, {}, 9), emu::kStatusOk);
  // During the reboot, the probe reports not ready and commands go unanswered until 1000 ms have
  // passed.
  EXPECT_FALSE(module->ProbeReady());
  Send(Packet(cmd::kGetFirmwareVersion), 10);
  EXPECT_TRUE(IsNoAnswer(Read())) << "a rebooting module hears nothing";
  Advance(milliseconds(1'000));
  EXPECT_TRUE(module->ProbeReady());
  const emu::TransparentBlock version = Exchange(Packet(cmd::kGetFirmwareVersion), 10);
  // The version is read from bytes 6 and 7, high byte first; it becomes 0x0101 once the image is
  // installed.
  EXPECT_EQ((version[6] << 8) | version[7], 0x0101);
  EXPECT_EQ(Exchange(Packet(cmd::kGetPermissionState, {}, false), 9)[6], 0) << "a reboot ends the session";
}

TEST_F(ModuleTest, RebootWithoutACompleteImageKeepsTheFirmware) {
  ASSERT_EQ(VerifyPin(kFactoryPin), emu::kStatusOk);
  ASSERT_EQ(Status(cmd::kUpgradeRequest, {}, 9), emu::kStatusOk);
  // Only 51 of the 100 announced bytes arrive, so after the reboot the firmware is still at
  // version 0x0100.
  ASSERT_EQ(Status(cmd::kSendUpgradeInfo, {1, 0, 0, 0, 100, 0}, 9), emu::kStatusOk);
  ASSERT_EQ(Status(cmd::kSendUpdateData, Bytes(51, 1), 9), emu::kStatusOk);
  ASSERT_EQ(Status(cmd::kReboot, {}, 9), emu::kStatusOk);
  Advance(milliseconds(1'000));
  EXPECT_EQ(module->Inspect().firmwareVersion, 0x0100);
}

}  // namespace
