// The login check against the emulated disk: module PIN, disk password, the switch and re-search,
// the wrong-entry counts, a locked module, the GTK program's differences, and the switch back.
#include "DiskAndModule.h"
#include "Flows/Login.h"
#include "Process/Process.h"

namespace flowtest {
namespace {

using namespace std::chrono_literals;
using appcore::LoginResult;

// Each test starts with the disk found and paired: "Secret12" is both the disk's password and the
// module's PIN, and both sides hold the ID IdOf(0x61, 6).
class LoginTest : public DiskAndModuleTest {
 protected:
  void SetUp() override {
    DiskAndModuleTest::SetUp();
    Find();
    Pair("Secret12", IdOf(0x61, 6));
  }
  bool SecureOpen() const { return disk->SessionState().secureOpen; }
  // n wrong entries made before the check under test.
  void WrongEntries(int n) {
    // Wrong PIN entries sent straight to the module. Each must be refused, and each raises the
    // module's count.
    for (int i = 0; i < n; ++i) ASSERT_NE(VerifyPin("Wrong999"), 0u);
  }
};

class GtkLoginTest : public LoginTest {
 protected:
  appcore::ProgramPolicy Policy() const override { return appcore::GtkProgramPolicy(); }
};

TEST_F(LoginTest, RightPasswordOpensTheSecureUnitAfterTheTenSecondWaitAndPublishesTheLetter) {
  ASSERT_FALSE(SecureOpen());
  // The time is measured on the virtual clock, so the ten-second wait takes no real time.
  const auto start = clock->Elapsed();
  const auto outcome = appcore::CheckPassword(*session, "Secret12");
  EXPECT_EQ(outcome.result, LoginResult::kLoggedIn);
  EXPECT_FALSE(outcome.alreadyOpen);
  EXPECT_TRUE(SecureOpen());
  EXPECT_EQ(outcome.letter, CdRomLetter());
  EXPECT_EQ(session->Letter(), outcome.letter);
  EXPECT_TRUE(port.Texts().empty());
  EXPECT_GE(clock->Elapsed() - start, 10s);  // device-change handling was off: the search waits first
  EXPECT_TRUE(session->deviceChangeEnabled.load());
  const auto view = Module().Inspect();
  // After opening, green is on and blue is off. Compare Lock below, which turns blue on.
  EXPECT_EQ(view.green, emu::LedState::kOn);
  EXPECT_EQ(view.blue, emu::LedState::kOff);

  // Next time the unit is open already: no switch, and only the GTK program says so.
  const auto again = appcore::CheckPassword(*session, "Secret12");
  EXPECT_EQ(again.result, LoginResult::kLoggedIn);
  EXPECT_TRUE(again.alreadyOpen);
  EXPECT_TRUE(port.Texts().empty());
}

TEST_F(GtkLoginTest, AlreadyOpenUnitIsNamed) {
  ASSERT_EQ(appcore::CheckPassword(*session, "Secret12").result, LoginResult::kLoggedIn);
  const auto again = appcore::CheckPassword(*session, "Secret12");
  EXPECT_TRUE(again.alreadyOpen);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextAlreadyOpen});
}

TEST_F(LoginTest, DiskPasswordThatDiffersFromTheModulesFollowsIt) {
  // A change interrupted between the module and the disk: the module's PIN is what logs in.
  for (const char* diskPassword : {"Other123", "Secret123"}) {  // the typed password is a prefix of the second
    SCOPED_TRACE(diskPassword);
    // Restart calls the virtual SetUp, so LoginTest::SetUp finds the disk and pairs it with
    // "Secret12" again. Only the disk's password is then overwritten.
    Restart();
    WriteDisk(diskPassword, nullptr);
    const auto outcome = appcore::CheckPassword(*session, diskPassword);
    EXPECT_EQ(outcome.result, LoginResult::kWrongPassword) << "the module refuses the disk's stale password";
    EXPECT_EQ(DiskPassword(), diskPassword);
    // Logging in with the module's PIN rewrites the disk's password to match it.
    EXPECT_EQ(appcore::CheckPassword(*session, "Secret12").result, LoginResult::kLoggedIn);
    EXPECT_EQ(DiskPassword(), "Secret12");
    EXPECT_TRUE(SecureOpen());
    // The module's wrong-entry count is zero after the successful login.
    EXPECT_EQ(Module().Inspect().wrongPinCount, 0);
  }
}

TEST_F(LoginTest, DiskPasswordThatCannotFollowTheModuleOpensNothing) {
  WriteDisk("Other123", nullptr);
  // The disk's password write is refused. The disk cannot follow the module, so the login opens
  // nothing and the disk keeps "Other123".
  Fault("hidden-write", emu::FaultType::kCheckCondition);
  port.Clear();
  const auto outcome = appcore::CheckPassword(*session, "Secret12");
  EXPECT_EQ(outcome.result, LoginResult::kFailed);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextOpenSecureFailed});
  EXPECT_FALSE(SecureOpen());
  EXPECT_EQ(DiskPassword(), "Other123");
}

// A pure mapping from the wrong-entry count. Counts 7 and 8 give 3 and 2 tries left (10 minus the
// count), 9 gives the last-try text, and 0, 10 and 12 give the ten-entries text. A reset is due
// only at 10 and above.
TEST(WrongEntryMessages, CountChoosesTheText) {
  struct Row {
    int count;
    int text;
    std::optional<int> value;
    bool reset;
  };
  const std::vector<Row> rows = {
      {0, appcore::kTextPasswordWrongTen, {}, false},  {6, appcore::kTextPasswordWrong, {}, false},
      {7, appcore::kTextPasswordWrongTriesLeft, 3, false}, {8, appcore::kTextPasswordWrongTriesLeft, 2, false},
      {9, appcore::kTextPasswordWrongLast, {}, false}, {10, appcore::kTextPasswordWrongTen, {}, true},
      {12, appcore::kTextPasswordWrongTen, {}, true},
  };
  for (const Row& r : rows) {
    const auto m = appcore::WrongEntryMessageFor(r.count);
    EXPECT_EQ(m.text, r.text) << r.count;
    EXPECT_EQ(m.value, r.value) << r.count;
    EXPECT_EQ(m.resetDue, r.reset) << r.count;
  }
}

// Six entries are made straight on the module, so this check is the 7th, with 10 − 7 = 3 tries
// left.
TEST_F(LoginTest, WrongPasswordsCountDownOnTheModuleAndTheTenthLocksOut) {
  WrongEntries(6);
  auto outcome = appcore::CheckPassword(*session, "Wrong999");  // the 7th
  EXPECT_EQ(outcome.result, LoginResult::kWrongPassword);
  EXPECT_EQ(outcome.triesLeft, 3);
  ASSERT_EQ(port.Messages().size(), 1u);
  EXPECT_EQ(port.Messages()[0].text, appcore::kTextPasswordWrongTriesLeft);
  EXPECT_EQ(port.Messages()[0].value, 3);

  // The 8th entry goes straight to the module, so the next check is the 9th, with one try left.
  WrongEntries(1);
  port.Clear();
  outcome = appcore::CheckPassword(*session, "Wrong999");  // the 9th
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextPasswordWrongLast});
  EXPECT_EQ(outcome.triesLeft, 1);

  port.Clear();
  outcome = appcore::CheckPassword(*session, "Wrong999");  // the 10th
  EXPECT_EQ(outcome.result, LoginResult::kLockedOut);
  // Not marked module-locked: the module was not locked before this check. Compare the locked case
  // below.
  EXPECT_FALSE(outcome.moduleLocked);
  // Whether a reset starts, and whether kTextNeedAdministrator follows, depends on the rights of
  // the test process.
  EXPECT_EQ(outcome.startReset, plat::process::IsElevated());
  const std::vector<int> expected =
      plat::process::IsElevated()
          ? std::vector<int>{appcore::kTextPasswordWrongTen}
          : std::vector<int>{appcore::kTextPasswordWrongTen, appcore::kTextNeedAdministrator};
  EXPECT_EQ(port.Texts(), expected);
  EXPECT_FALSE(SecureOpen());
}

TEST_F(LoginTest, LockedModuleIsLockedOutEvenWithTheRightPasswordAndCountsNothing) {
  // Ten direct wrong entries lock the module before the check, so even the right password is
  // locked out and adds nothing to the count.
  WrongEntries(10);
  const uint8_t count = Module().Inspect().wrongPinCount;
  const auto outcome = appcore::CheckPassword(*session, "Secret12");
  EXPECT_EQ(outcome.result, LoginResult::kLockedOut);
  EXPECT_TRUE(outcome.moduleLocked);
  EXPECT_EQ(port.Texts().front(), appcore::kTextPasswordWrongTen);
  EXPECT_EQ(Module().Inspect().wrongPinCount, count);
  EXPECT_FALSE(SecureOpen());
}

TEST_F(GtkLoginTest, LengthIsCheckedInBytesBeforeAnyDeviceTraffic) {
  for (const char* typed : {"Abc12", "Abcdefghijklmno\xC3\xA9"}) {  // 5 bytes; 16 characters in 17 bytes
    port.Clear();
    // An unchanged trace length shows that neither refusal sent anything to the disk.
    const size_t linesBefore = disk->Trace().Lines().size();
    const auto outcome = appcore::CheckPassword(*session, typed);
    EXPECT_EQ(outcome.result, LoginResult::kFailed);
    EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextPasswordLength16});
    EXPECT_EQ(disk->Trace().Lines().size(), linesBefore);
  }
}

// The GTK program reports each refusal as a plain wrong password, with no count. The 10th still
// reads as a wrong password, and only the next check names the lock.
TEST_F(GtkLoginTest, EveryRefusalIsWrongPasswordWithoutACountAndALockedModuleIsNamedLocked) {
  for (int i = 0; i < 9; ++i) {
    const auto outcome = appcore::CheckPassword(*session, "Wrong999");
    EXPECT_EQ(outcome.result, LoginResult::kWrongPassword);
    EXPECT_FALSE(outcome.triesLeft.has_value());
  }
  EXPECT_EQ(port.Texts(), std::vector<int>(9, appcore::kTextWrongPassword));
  port.Clear();
  auto outcome = appcore::CheckPassword(*session, "Wrong999");  // the 10th locks the PIN
  EXPECT_EQ(outcome.result, LoginResult::kWrongPassword);
  outcome = appcore::CheckPassword(*session, "Secret12");
  EXPECT_EQ(outcome.result, LoginResult::kLockedOut);
  EXPECT_TRUE(outcome.moduleLocked);
  EXPECT_FALSE(outcome.startReset);  // the GTK program resets only through the forgotten-password link
  // The port was not cleared after the 10th check, so its text comes before the locked-out text.
  EXPECT_EQ(port.Texts(), (std::vector<int>{appcore::kTextWrongPassword, appcore::kTextOverErrorTimes}));
}

TEST_F(GtkLoginTest, ModuleNotReadyIsHandedOverAgainBeforeTheCheck) {
  // Closes the channel. With notReadyProbes 1 the module then answers not-ready once, and the
  // login must hand it over again, which adds module-switch lines to the trace.
  SoftWareStateCMD(session->Letter(), 0, nullptr);  // the channel closed, as after a module restart
  emu::FingerprintFaults f;
  f.notReadyProbes = 1;
  Module().SetFaults(f);
  const size_t switchesBefore = TraceCount("module-switch");
  EXPECT_EQ(appcore::CheckPassword(*session, "Secret12").result, LoginResult::kLoggedIn);
  EXPECT_GT(TraceCount("module-switch"), switchesBefore);
  EXPECT_TRUE(SecureOpen());
}

TEST_F(LoginTest, RefusedSwitchLeavesTheModuleIdleAndDeviceChangeOn) {
  // A refused switch fails the login. Device-change handling is turned back on, and the green LED
  // stays off.
  Fault("switch", emu::FaultType::kCheckCondition);
  const auto outcome = appcore::CheckPassword(*session, "Secret12");
  EXPECT_EQ(outcome.result, LoginResult::kFailed);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextOpenSecureFailed});
  EXPECT_TRUE(session->deviceChangeEnabled.load());
  EXPECT_EQ(Module().Inspect().green, emu::LedState::kOff);
  EXPECT_FALSE(SecureOpen());
}

TEST_F(GtkLoginTest, UnitSwitchIsAnnouncedOnceWhenTheBridgeAcceptedItAndBeforeTheSearch) {
  struct Seen {
    bool open = false;
    bool deviceChangeOn = true;
    plat::Clock::Duration at{};
  };
  std::vector<Seen> calls;
  const auto start = clock->Elapsed();
  // The callback passed to CheckPassword records the unit's state, the device-change flag and the
  // virtual time at each announcement.
  auto check = [&](const char* typed) {
    return appcore::CheckPassword(*session, typed, [&] {
      calls.push_back({SecureOpen(), session->deviceChangeEnabled.load(), clock->Elapsed() - start});
    });
  };
  // Neither a wrong password nor a refused switch announces anything.
  EXPECT_EQ(check("Wrong999").result, LoginResult::kWrongPassword);
  Fault("switch", emu::FaultType::kCheckCondition);
  EXPECT_EQ(check("Secret12").result, LoginResult::kFailed);
  EXPECT_TRUE(calls.empty());

  EXPECT_EQ(check("Secret12").result, LoginResult::kLoggedIn);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].open);
  EXPECT_FALSE(calls[0].deviceChangeOn);
  EXPECT_LT(calls[0].at, 10s);  // the search's own 10 s wait comes after
  EXPECT_GE(clock->Elapsed() - start, 10s);

  // An open unit needs no switch, so nothing more is announced.
  EXPECT_TRUE(check("Secret12").alreadyOpen);  // no switch: nothing announced
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(LoginTest, DiskThatDoesNotComeBackAfterTheSwitchClearsTheLetter) {
  // Unplugs the disk on the first pause of ten seconds or more, the wait before the re-search.
  // Like FlowTest's own hook, it then lets the host settle.
  clock->SetSleepHook([h = host, n = number](plat::Clock::Duration d) {
    if (d >= 10s) h->Unplug(n);  // gone during the wait before the re-search
    h->WaitIdle(2000);
  });
  const auto outcome = appcore::CheckPassword(*session, "Secret12");
  EXPECT_EQ(outcome.result, LoginResult::kFailed);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextOpenSecureFailed});
  // The letter is cleared and device-change handling is restored.
  EXPECT_EQ(session->Letter(), 0);
  EXPECT_TRUE(session->deviceChangeEnabled.load());
}

// A front end that waits for the disk to come back after the switch (zarnetctl) rather than the
// programs' fixed ten seconds.
class ReturnWaitLoginTest : public LoginTest {
 protected:
  // Same as the Windows policy, except that the flow waits for the disk's return after a switch
  // instead of the fixed pause.
  appcore::ProgramPolicy Policy() const override {
    appcore::ProgramPolicy p = appcore::WindowsProgramPolicy();
    p.reenumerationWaitsForReturn = true;
    return p;
  }
};

TEST_F(ReturnWaitLoginTest, UnlockAndLockTakeTheDisksReturnNotTenSeconds) {
  // Every pause lets the host finish its re-enumeration, so the disk comes back within the first
  // wait.
  clock->SetSleepHook([h = host](plat::Clock::Duration) { h->WaitIdle(2000); });
  auto start = clock->Elapsed();
  const auto outcome = appcore::CheckPassword(*session, "Secret12");
  EXPECT_EQ(outcome.result, LoginResult::kLoggedIn);
  EXPECT_TRUE(SecureOpen());
  EXPECT_EQ(outcome.letter, CdRomLetter());
  EXPECT_LT(clock->Elapsed() - start, 2s);

  start = clock->Elapsed();
  const auto locked = appcore::Lock(*session);
  EXPECT_TRUE(locked.locked);
  EXPECT_FALSE(SecureOpen());
  EXPECT_LT(clock->Elapsed() - start, 2s);
}

TEST_F(ReturnWaitLoginTest, DiskThatNeverComesBackEndsTheWaitAtItsBound) {
  clock->SetSleepHook([h = host](plat::Clock::Duration) { h->WaitIdle(2000); });
  const auto start = clock->Elapsed();
  // The disk is unplugged at the switch and never returns. The time taken is bounded below by
  // reenumerationPause and stays within 20 s above it.
  const auto outcome = appcore::CheckPassword(*session, "Secret12", [&] { host->Unplug(number); });
  EXPECT_EQ(outcome.result, LoginResult::kFailed);
  EXPECT_EQ(session->Letter(), 0);
  const auto took = clock->Elapsed() - start;
  EXPECT_GE(took, session->Policy().reenumerationPause);  // the wait's bound, then the search's attempts
  EXPECT_LT(took, session->Policy().reenumerationPause + 20s);
}

TEST_F(LoginTest, DiskPasswordReadFailureIsNamedAndOpensNothing) {
  // The disk's password cannot be read, so the login fails and the secure unit stays closed.
  Fault("hidden-read", emu::FaultType::kTransferFailure);
  const auto outcome = appcore::CheckPassword(*session, "Secret12");
  EXPECT_EQ(outcome.result, LoginResult::kFailed);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextOpenSecureFailed});
  EXPECT_FALSE(SecureOpen());
}

TEST_F(LoginTest, FingerprintListIsReadAgainOnceAndNamedWhenBothReadsFail) {
  emu::FingerprintFaults f;
  // kOnce fails the first list read, and the one re-read succeeds without any message.
  f.responseCrc = emu::CrcFault::kOnce;
  Module().SetFaults(f);
  auto list = appcore::ShowFpList(*session);
  EXPECT_TRUE(list.ok);
  EXPECT_TRUE(port.Texts().empty());

  // With every answer corrupted, both reads fail. One message is shown, and the packet's slots all
  // read as empty.
  f.responseCrc = emu::CrcFault::kAlways;
  Module().SetFaults(f);
  list = appcore::ShowFpList(*session);
  EXPECT_FALSE(list.ok);
  ASSERT_EQ(port.Messages().size(), 1u);
  EXPECT_EQ(port.Messages()[0].text, appcore::kTextObtainFpMessageFailed);
  EXPECT_EQ(port.Messages()[0].caption, appcore::kTextPrompt);
  for (const auto& slot : ReadFingerprintList(list.packet)) EXPECT_FALSE(slot.occupied);
}

TEST_F(LoginTest, ForgottenPasswordAsksAndNeedsTheRightsToReset) {
  // Queued answers reply to the prompt in order: Cancel declines, and OK confirms. With OK, a
  // reset starts only when the process has the rights.
  port.Answer({appcore::Answer::kCancel});
  EXPECT_FALSE(appcore::ForgottenPassword(*session).confirmed);
  port.Answer({appcore::Answer::kOk});
  const auto outcome = appcore::ForgottenPassword(*session);
  EXPECT_TRUE(outcome.confirmed);
  EXPECT_EQ(outcome.startReset, plat::process::IsElevated());
  EXPECT_EQ(port.Messages()[0].icon, appcore::Icon::kWarning);
  EXPECT_EQ(port.Texts().back(),
            plat::process::IsElevated() ? appcore::kTextForgetPassword : appcore::kTextNeedAdministrator);
}

TEST_F(GtkLoginTest, ForgottenPasswordResetsWithoutRights) {
  // The GTK program starts the reset without checking rights, and it shows only the warning.
  port.Answer({appcore::Answer::kOk});
  EXPECT_TRUE(appcore::ForgottenPassword(*session).startReset);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextForgetPassword});
}

TEST_F(LoginTest, LockSwitchesBackAndFindsTheDiskAgain) {
  // Lock switches back to the locked unit, finds the disk again, and turns the blue LED on.
  ASSERT_EQ(appcore::CheckPassword(*session, "Secret12").result, LoginResult::kLoggedIn);
  auto locked = appcore::Lock(*session);
  EXPECT_TRUE(locked.locked);
  EXPECT_TRUE(locked.wasOpen);
  EXPECT_EQ(locked.error, 0u);
  EXPECT_FALSE(SecureOpen());
  EXPECT_EQ(locked.letter, CdRomLetter());
  EXPECT_TRUE(session->deviceChangeEnabled.load());
  EXPECT_EQ(Module().Inspect().blue, emu::LedState::kOn);

  locked = appcore::Lock(*session);  // already locked: nothing switched
  EXPECT_TRUE(locked.locked);
  EXPECT_FALSE(locked.wasOpen);
}

}  // namespace
}  // namespace flowtest
