// The password change against the emulated disk: the rules in order, module then disk then the
// reset flag, lost answers settled, and the PIN put back when the disk password cannot be written.
#include "DiskAndModule.h"
#include "Flows/Login.h"
#include "Flows/PasswordChange.h"

namespace flowtest {
namespace {

using appcore::PasswordChangeResult;

class PasswordTest : public DiskAndModuleTest {
 protected:
  void SetUp() override {
    DiskAndModuleTest::SetUp();
    Find();
    Pair("Secret12", IdOf(0x71, 7));
  }
  // Module and disk both still hold `password`.
  void ExpectBoth(const std::string& password) {
    EXPECT_EQ(DiskPassword(), password);
    EXPECT_TRUE(PinIs(password));
  }
};

class GtkPasswordTest : public PasswordTest {
 protected:
  appcore::ProgramPolicy Policy() const override { return appcore::GtkProgramPolicy(); }
};

TEST_F(PasswordTest, RulesRefuseInOrderBeforeAnythingIsSent) {
  struct Case {
    const char* oldPassword;
    const char* newPassword;
    const char* confirmation;
    int text;
  };
  const std::vector<Case> cases = {
      {"12345", "bad pw", "other", appcore::kTextPasswordLength},  // every rule broken: the first wins
      {"Secret12", "Newpass1", "Newpa", appcore::kTextPasswordLength},
      {"Secret12", "Abcdefghijklmnopq", "Abcdefghijklmnopq", appcore::kTextPasswordLength},  // 17
      {"Secret12", "New pass", "New_pass", appcore::kTextPasswordsDiffer},
      {"Secret12", "New pass", "New pass", appcore::kTextPasswordCharacters},
      {"Secret12", "New_pass", "New_pass", appcore::kTextPasswordCharacters},
      {"Secret12", "Neu\xC3\xA9pass", "Neu\xC3\xA9pass", appcore::kTextPasswordCharacters},
  };
  const size_t linesBefore = disk->Trace().Lines().size();
  for (const Case& c : cases) {
    port.Clear();
    const auto outcome = appcore::ChangePassword(*session, c.oldPassword, c.newPassword, c.confirmation);
    EXPECT_EQ(outcome.result, PasswordChangeResult::kRefused) << c.newPassword;
    ASSERT_EQ(port.Messages().size(), 1u);
    EXPECT_EQ(port.Messages()[0].text, c.text) << c.newPassword;
    EXPECT_EQ(port.Messages()[0].caption, appcore::kTextPrompt);
  }
  EXPECT_EQ(disk->Trace().Lines().size(), linesBefore);
  ExpectBoth("Secret12");
}

TEST_F(PasswordTest, ChangeSetsModuleThenDiskThenTheResetFlag) {
  EXPECT_EQ(appcore::PasswordIntroText(*session), appcore::kTextChangeIntro);
  const auto outcome = appcore::ChangePassword(*session, "Secret12", "Newpass9", "Newpass9");
  EXPECT_EQ(outcome.result, PasswordChangeResult::kChanged);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextPasswordChanged});
  ExpectBoth("Newpass9");
  EXPECT_EQ(Hidden()[120], 1);
  EXPECT_EQ(DiskId(), IdOf(0x71, 7));  // the module-ID record is kept
  EXPECT_EQ(appcore::PasswordIntroText(*session), appcore::kTextProtectIntro);
}

TEST_F(PasswordTest, WrongOldPasswordOrARefusedChangeChangesNothing) {
  auto outcome = appcore::ChangePassword(*session, "Secret13", "Newpass9", "Newpass9");
  EXPECT_EQ(outcome.result, PasswordChangeResult::kWrongOld);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextPasswordChangeFailed});
  ExpectBoth("Secret12");

  port.Clear();
  RefuseModuleCommand(emu::fpcmd::kChangePin, emu::kStatusFailed);
  outcome = appcore::ChangePassword(*session, "Secret12", "Newpass9", "Newpass9");
  EXPECT_EQ(outcome.result, PasswordChangeResult::kWrongOld);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextPasswordChangeFailed});
  ExpectBoth("Secret12");
  EXPECT_NE(Hidden()[120], 1);
}

TEST_F(PasswordTest, LostAnswersAreSettledNeverTakenForARefusal) {
  // Points where one lost answer used to leave the module with the new PIN and the disk with the
  // old password. Transparent writes: 0 the old PIN's check, 1 the change; reads the same.
  struct Case {
    const char* what;
    const char* command;
    emu::FaultType type;
    uint32_t times;
    uint32_t skip;
    PasswordChangeResult result;
    const char* opens;  // the password module and disk agree on afterwards
  };
  using F = emu::FaultType;
  const std::vector<Case> cases = {
      {"change's answer lost", "transparent-read", F::kTransferFailure, 1, 1, PasswordChangeResult::kChanged, "Newpass9"},
      {"change's answer refused", "transparent-read", F::kCheckCondition, 1, 1, PasswordChangeResult::kChanged, "Newpass9"},
      {"change's answer corrupt", "transparent-write", F::kBadCrc, 1, 1, PasswordChangeResult::kChanged, "Newpass9"},
      {"change swallowed", "transparent-write", F::kModuleSilent, 1, 1, PasswordChangeResult::kChanged, "Newpass9"},
      {"check's answer lost", "transparent-read", F::kTransferFailure, 1, 0, PasswordChangeResult::kNotChanged, "Secret12"},
      {"disk write's answer lost", "hidden-write", F::kTransferFailure, 1, 0, PasswordChangeResult::kChanged, "Newpass9"},
      {"disk write fails twice", "hidden-write", F::kTransferFailure, 2, 0, PasswordChangeResult::kNotStored, "Secret12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    Fault(c.command, c.type, c.times, c.skip);
    const auto outcome = appcore::ChangePassword(*session, "Secret12", "Newpass9", "Newpass9");
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(Module().Inspect().wrongPinCount, 0) << "no wrong entry spent";
    ExpectBoth(c.opens);
  }
}

TEST_F(PasswordTest, PinThatCannotBeSettledIsSaidAndTheNewPasswordLogsIn) {
  // The disk password cannot be written, and the PIN's return is lost twice: the module keeps the
  // new PIN, and the user is told to log in with it.
  Fault("hidden-write", emu::FaultType::kTransferFailure, 2);
  Fault("transparent-write", emu::FaultType::kTransferFailure, 2, 2);
  const auto outcome = appcore::ChangePassword(*session, "Secret12", "Newpass9", "Newpass9");
  EXPECT_EQ(outcome.result, PasswordChangeResult::kUnconfirmed);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextPasswordUnconfirmed});
  EXPECT_EQ(DiskPassword(), "Secret12");
  EXPECT_EQ(Module().Inspect().wrongPinCount, 0);
  EXPECT_EQ(appcore::CheckPassword(*session, "Newpass9").result, appcore::LoginResult::kLoggedIn);
  ExpectBoth("Newpass9");
}

TEST_F(PasswordTest, LengthsCountCharactersOnWindows) {
  // Six characters in twelve bytes: long enough by characters, the module then refuses it.
  const auto outcome = appcore::ChangePassword(*session, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                                               "Newpass9", "Newpass9");
  EXPECT_EQ(outcome.result, PasswordChangeResult::kWrongOld);
  port.Clear();
  const auto shortOne = appcore::ChangePassword(*session, "\xC3\xA9\xC3\xA9\xC3\xA9", "Newpass9", "Newpass9");
  EXPECT_EQ(shortOne.result, PasswordChangeResult::kRefused);
}

TEST_F(GtkPasswordTest, LengthsCountBytes) {
  // Three characters in six bytes: long enough in bytes, the module then refuses it.
  const auto outcome = appcore::ChangePassword(*session, "\xC3\xA9\xC3\xA9\xC3\xA9", "Newpass9", "Newpass9");
  EXPECT_EQ(outcome.result, PasswordChangeResult::kWrongOld);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextPasswordChangeFailed});
  ExpectBoth("Secret12");
}

}  // namespace
}  // namespace flowtest
