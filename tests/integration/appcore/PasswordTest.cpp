// The password change against the emulated disk: the rules in order, module then disk then the
// reset flag, and the PIN put back when the disk password cannot be written.
#include "DiskAndModule.h"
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

TEST_F(PasswordTest, DiskWriteFailurePutsTheModulePinBack) {
  Fault("hidden-write", emu::FaultType::kTransferFailure);
  const auto outcome = appcore::ChangePassword(*session, "Secret12", "Newpass9", "Newpass9");
  EXPECT_EQ(outcome.result, PasswordChangeResult::kNotStored);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextPasswordStoreFailed});
  ExpectBoth("Secret12");
  EXPECT_NE(Hidden()[120], 1);
}

TEST_F(PasswordTest, PinThatCannotBePutBackIsSaidPlainly) {
  Fault("hidden-write", emu::FaultType::kTransferFailure);
  // The old PIN's check, the change, then the put-back's own check fails in transfer.
  Fault("transparent-write", emu::FaultType::kTransferFailure, 1, 2);
  const auto outcome = appcore::ChangePassword(*session, "Secret12", "Newpass9", "Newpass9");
  EXPECT_EQ(outcome.result, PasswordChangeResult::kRollbackFailed);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextRollbackFailed});
  EXPECT_EQ(DiskPassword(), "Secret12");
  EXPECT_TRUE(PinIs("Newpass9"));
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
