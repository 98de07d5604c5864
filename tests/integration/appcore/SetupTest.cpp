// The set-up of disk and module against the emulated disk: the decision table, the procedures,
// their questions and the read and refusal faults that must stop them.
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "DiskAndModule.h"
#include "Flows/Setup.h"

namespace flowtest {
namespace {

using appcore::Answer;
using appcore::SetupState;

// Each test starts with the disk already found, so RunSetup can use the session's letter at once.
class SetupTest : public DiskAndModuleTest {
 protected:
  void SetUp() override {
    DiskAndModuleTest::SetUp();
    Find();
  }
  // The state both sides must be in after a set-up that left them consistent.
  void ExpectConsistent(const std::string& password) {
    // After the password, the tag checked by HasTag(40) must be present, both IDs must be equal,
    // the module's first ID byte must not be zero, and the module's PIN must match the disk
    // password.
    EXPECT_EQ(DiskPassword(), password);
    EXPECT_TRUE(HasTag(40));
    EXPECT_EQ(DiskId(), ModuleIdNow());
    EXPECT_NE(ModuleIdNow()[0], 0);
    EXPECT_TRUE(PinIs(password));
  }
  // The factory password comes from the deployment settings. Rows that give an empty passwordAfter
  // expect this value.
  const std::string factory = deploy::Get().factoryPassword;
};

// The four rows of the decision table, each answered OK and Cancel.
struct Row {
  // The name is used only in the trace that labels failures.
  const char* name;
  // This runs after Restart() to put disk and module into the row's state.
  std::function<void()> prepare;
  int question;  // -1: none asked
  SetupState okState;
  // Test 354 picks the factory password when the first character is the terminator.
  const char* passwordAfter;  // empty: the factory password
};

// Every row is run twice: Cancel first, then OK, each after a Restart, so the answers never see
// each other's writes.
TEST_F(SetupTest, DecisionTableRowsAskTheirQuestionAndOkMakesDiskAndModuleConsistent) {
  const Id paired = IdOf(0x42, 7);
  const std::vector<Row> rows = {
      {"disk and module new", [] {}, appcore::kTextInitBoth, SetupState::kFresh, ""},
      {"disk new, module paired elsewhere", [&] { SetModuleId(paired); }, appcore::kTextInitDisk,
       SetupState::kFresh, ""},
      {"disk set up, module new", [&] { WriteDisk("Secret12", &paired); }, appcore::kTextInitModule,
       SetupState::kPaired, "Secret12"},
      {"both set up and paired", [&] { Pair("Secret12", paired); }, -1, SetupState::kPaired,
       "Secret12"},
  };
  for (const Row& row : rows) {
    for (const Answer answer : {Answer::kCancel, Answer::kOk}) {
      SCOPED_TRACE(std::string(row.name) + (answer == Answer::kOk ? " / OK" : " / Cancel"));
      // Restart resets disk and module, so each pass starts from the row's prepared state.
      Restart();
      row.prepare();
      // These snapshots of the hidden block, the module ID and the format count let a Cancel prove
      // that nothing changed.
      const auto hiddenBefore = Hidden();
      const Id moduleBefore = ModuleIdNow();
      const size_t formatsBefore = TraceCount("formatted to factory state");
      port.Clear();
      // The answer is queued only when a question is expected. The paired row asks nothing, so no
      // answer is left over to be taken later.
      if (row.question >= 0) port.Answer({answer});

      const auto outcome = appcore::RunSetup(*session);
      EXPECT_EQ(port.Texts(), row.question >= 0 ? std::vector<int>{row.question} : std::vector<int>{});
      // A declined question must end the program and leave the hidden block, the module ID and the
      // format count untouched.
      if (row.question >= 0 && answer == Answer::kCancel) {
        EXPECT_EQ(outcome.state, SetupState::kDeclined);
        EXPECT_TRUE(outcome.endProgram);
        EXPECT_EQ(Hidden(), hiddenBefore);
        EXPECT_EQ(ModuleIdNow(), moduleBefore);
        EXPECT_EQ(TraceCount("formatted to factory state"), formatsBefore);
        continue;
      }
      EXPECT_EQ(outcome.state, row.okState);
      EXPECT_FALSE(outcome.endProgram);
      // setupDone is set only for rows that end kPaired; a fresh set-up leaves it false until the
      // next start finds the pair.
      EXPECT_EQ(session->setupDone.load(), row.okState == SetupState::kPaired);
      ExpectConsistent(*row.passwordAfter ? row.passwordAfter : factory);
      if (row.question < 0) {
        EXPECT_EQ(Hidden(), hiddenBefore);  // a paired disk is only read
        EXPECT_EQ(TraceCount("formatted to factory state"), formatsBefore);
      }
    }
  }
}

// After a fresh set-up, the factory password lies in the hidden block from byte 8 as 32 bytes with
// zero padding. For example, an 8-character password is followed by 24 zero bytes.
TEST_F(SetupTest, FreshDiskGetsTheFactoryPasswordZeroPaddedAndARestartFindsItPaired) {
  port.Answer({Answer::kOk});
  ASSERT_EQ(appcore::RunSetup(*session).state, SetupState::kFresh);
  const auto h = Hidden();
  std::array<uint8_t, 32> expected{};
  std::copy(factory.begin(), factory.end(), expected.begin());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), h.begin() + 8));
  EXPECT_FALSE(session->setupDone.load());

  // The next start of the program: no question, nothing written, paired.
  host->Unplug(number);
  // Unplugging and plugging the disk, then clearing moduleSwitched and searching again, acts like
  // the program's next start.
  host->Plug(number);
  host->WaitIdle();
  session->moduleSwitched = false;
  Find();
  port.Clear();
  const auto hiddenBefore = Hidden();
  const auto again = appcore::RunSetup(*session);
  EXPECT_EQ(again.state, SetupState::kPaired);
  EXPECT_TRUE(port.Texts().empty());
  EXPECT_EQ(Hidden(), hiddenBefore);
  EXPECT_TRUE(session->setupDone.load());
}

// The disk holds one ID and the module another, with the same password on both. OK formats the
// module once, writes a new ID to both sides, and keeps the disk password.
TEST_F(SetupTest, MismatchedIdsAskAndOkWipesAndRepairsWithTheDiskPassword) {
  const Id diskId = IdOf(0x11, 1);
  Pair("Secret12", IdOf(0x22, 2));
  WriteDisk("Secret12", &diskId);
  port.Answer({Answer::kOk});
  const auto outcome = appcore::RunSetup(*session);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextNotMatch});
  EXPECT_EQ(outcome.state, SetupState::kPaired);
  EXPECT_EQ(TraceCount("formatted to factory state"), 1u);
  EXPECT_NE(DiskId(), diskId);  // a new ID on both sides
  ExpectConsistent("Secret12");
  EXPECT_TRUE(session->setupDone.load());
}

// Each case makes one command fail once. The skip count says how many matching commands pass
// first: here the fourth transparent read, or the first hidden write. The first RunSetup then ends
// the program, and a second OK completes the pairing.
TEST_F(SetupTest, NewModulePairingInterruptedIsOfferedAgainAndCompletes) {
  // The disk takes the module's ID last: interrupted before or at that write, the next start
  // finds the IDs different (or the module new) and pairs again with the disk password.
  struct Case {
    const char* what;
    const char* command;
    uint32_t skip;
  };
  const std::vector<Case> cases = {
      {"the PIN change's answer lost", "transparent-read", 3},
      {"the disk's ID write", "hidden-write", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    const Id id = IdOf(0x41, 4);
    WriteDisk("Secret12", &id);
    // The fault type, one failure, then the number of matching commands let through before it.
    Fault(c.command, emu::FaultType::kCheckCondition, 1, c.skip);
    port.Answer({Answer::kOk});
    EXPECT_TRUE(appcore::RunSetup(*session).endProgram);
    // The disk ID is written last, so an interrupted run leaves the old ID; the next run then sees
    // a difference and offers the pairing again.
    EXPECT_EQ(DiskId(), id) << "the disk keeps its old ID until the module has the password";
    port.Answer({Answer::kOk});
    const auto again = appcore::RunSetup(*session);
    EXPECT_EQ(again.state, SetupState::kPaired);
    ExpectConsistent("Secret12");
  }
}

// Cancelling the mismatch question keeps the hidden block, the module's ID and its PIN exactly as
// they were.
TEST_F(SetupTest, MismatchedIdsCancelledChangeNothingAndEndTheProgram) {
  const Id diskId = IdOf(0x11, 1);
  Pair("Secret12", IdOf(0x22, 2));
  WriteDisk("Secret12", &diskId);
  const auto hiddenBefore = Hidden();
  port.Answer({Answer::kCancel});
  const auto outcome = appcore::RunSetup(*session);
  EXPECT_EQ(outcome.state, SetupState::kDeclined);
  EXPECT_TRUE(outcome.endProgram);
  EXPECT_EQ(Hidden(), hiddenBefore);
  EXPECT_EQ(ModuleIdNow(), IdOf(0x22, 2));
  EXPECT_TRUE(PinIs("Secret12"));
}

// The module is paired, but its ID begins with a zero byte. Setup still asks kTextInitModule and
// re-pairs it with the disk password.
TEST_F(SetupTest, ModuleIdBeginningWithAZeroByteCountsAsUninitialised) {
  const Id id = IdOf(0x00, 0x5A);
  Pair("Secret12", id);
  port.Answer({Answer::kOk});
  EXPECT_EQ(appcore::RunSetup(*session).state, SetupState::kPaired);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextInitModule});
  ExpectConsistent("Secret12");
}

// An empty password record and an all-zero ID record both count as present; with a new module,
// only the module question is asked.
TEST_F(SetupTest, EmptyPasswordAndZeroIdRecordsAreFilledAtOnceAndCountAsPresent) {
  const Id zero{};
  ASSERT_EQ(appcore::SetHiddenPassword(session->Letter(), ""), 0u);
  WriteDisk("(none)", &zero);
  ASSERT_TRUE(HasTag(0));
  EXPECT_EQ(DiskPassword(), "");
  port.Answer({Answer::kOk});  // the module is new: the disk side counts as set up
  EXPECT_EQ(appcore::RunSetup(*session).state, SetupState::kPaired);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextInitModule});
  ExpectConsistent(factory);
}

// The hidden-block read fails a given number of times. The Windows policy stops after ten failures
// and succeeds when the tenth attempt works. The GTK policy stops after one failure. Whether a
// stop ends the program comes from the policy. In every case nothing is written and nothing is
// formatted.
TEST_F(SetupTest, HiddenBlockReadFailureStopsTheSetupAndWritesNothing) {
  struct Case {
    appcore::ProgramPolicy policy;
    uint32_t failures;
    bool stops;
  };
  const std::vector<Case> cases = {
      {appcore::WindowsProgramPolicy(), 10, true},  // ten attempts, all failed
      {appcore::WindowsProgramPolicy(), 9, false},  // the tenth attempt reads it
      {appcore::GtkProgramPolicy(), 1, true},       // read once; the GTK program goes on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " failures");
    Restart();
    // A new session takes the case's policy; Find() then publishes the letter again for it.
    session = std::make_unique<appcore::AppSession>(port, c.policy);
    Find();
    Pair("Secret12", IdOf(0x33, 3));
    const auto hiddenBefore = Hidden();
    const size_t writesBefore = TraceCount("hidden-write");
    Fault("hidden-read", emu::FaultType::kTransferFailure, c.failures);
    const auto outcome = appcore::RunSetup(*session);
    if (c.stops) {
      EXPECT_EQ(outcome.state, SetupState::kFailed);
      EXPECT_EQ(outcome.endProgram, c.policy.setupFailureEndsProgram);
      EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextOpenSecureFailed});
    } else {
      EXPECT_EQ(outcome.state, SetupState::kPaired);
      EXPECT_TRUE(port.Texts().empty());
    }
    EXPECT_EQ(Hidden(), hiddenBefore);
    EXPECT_EQ(TraceCount("hidden-write"), writesBefore);
    EXPECT_EQ(TraceCount("formatted to factory state"), 0u);
  }
}

TEST_F(SetupTest, FailedReadOfTheDiskIdDuringThePairingCheckIsNotAMismatch) {
  Pair("Secret12", IdOf(0x33, 3));
  // The first two hidden reads pass and the third fails. That read happens during the pairing
  // check, and setup reports kTextSetFpIdFailed without formatting or changing the module's ID.
  Fault("hidden-read", emu::FaultType::kTransferFailure, 1, 2);  // the pairing check's own read
  const auto outcome = appcore::RunSetup(*session);
  EXPECT_EQ(outcome.state, SetupState::kFailed);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextSetFpIdFailed});
  EXPECT_EQ(TraceCount("formatted to factory state"), 0u);
  EXPECT_EQ(ModuleIdNow(), IdOf(0x33, 3));
}

// The module refuses the format on a fresh disk. The key generation, the password record and the
// tag must all stay as they were, so the refusal comes before any key or password is written.
TEST_F(SetupTest, ModuleThatRefusesTheFormatStopsTheFreshSetupBeforeAnyKeyOrPassword) {
  const uint32_t keysBefore = disk->State().dekGeneration;
  RefuseModuleCommand(emu::fpcmd::kFormat, emu::kStatusFailed);
  port.Answer({Answer::kOk});
  const auto outcome = appcore::RunSetup(*session);
  EXPECT_EQ(outcome.state, SetupState::kFailed);
  EXPECT_TRUE(outcome.endProgram);
  EXPECT_EQ(port.Texts(), (std::vector<int>{appcore::kTextInitBoth, appcore::kTextFormatSenseFailed}));
  EXPECT_EQ(disk->State().dekGeneration, keysBefore);
  EXPECT_EQ(DiskPassword(), "(none)");
  EXPECT_FALSE(HasTag(40));
}

// The log file is read whole in binary mode, so the test can check for "\n"-ending lines exactly.
TEST_F(SetupTest, EachProgramLogsTheSetupInItsOwnWords) {
  const auto log = [this] {
    std::ifstream in(dir / "flow.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  session = std::make_unique<appcore::AppSession>(port, appcore::GtkProgramPolicy());
  session->SetLetter(CdRomLetter());
  RefuseModuleCommand(emu::fpcmd::kFormat, emu::kStatusFailed);
  port.Answer({Answer::kOk});
  ASSERT_EQ(appcore::RunSetup(*session).state, SetupState::kFailed);
  EXPECT_NE(log().find("Format sense failed, retValue:"), std::string::npos);

  // Clearing the module's faults lets the same session's second run succeed. That run must log the
  // GTK word and not the Windows one.
  Module().SetFaults(emu::FingerprintFaults{});
  port.Answer({Answer::kOk});
  ASSERT_EQ(appcore::RunSetup(*session).state, SetupState::kFresh);
  EXPECT_NE(log().find("Success\n"), std::string::npos);
  EXPECT_EQ(log().find("Suc\n"), std::string::npos) << "the Windows program's word";
}

// The disk has a password and an ID but the module is new. When the module refuses the format, its
// failure text follows the question, and the disk keeps its ID.
TEST_F(SetupTest, ModuleThatRefusesTheRepairStopsWithItsText) {
  WriteDisk("Secret12", nullptr);
  const Id id = IdOf(0x44, 4);
  WriteDisk("(none)", &id);
  RefuseModuleCommand(emu::fpcmd::kFormat, emu::kStatusFailed);
  port.Answer({Answer::kOk});
  EXPECT_EQ(appcore::RunSetup(*session).state, SetupState::kFailed);
  EXPECT_EQ(port.Texts(), (std::vector<int>{appcore::kTextInitModule, appcore::kTextFormatModuleFailed}));
  EXPECT_EQ(DiskId(), id);
  EXPECT_FALSE(session->setupDone.load());
}

// With the channel closed, the Windows policy reads the module's ID twenty times, with 19 pauses
// of at least 200 ms (3800 ms), and then ends the program. The GTK policy shows a different text
// and goes on, whatever the answer.
TEST_F(SetupTest, SilentModuleEndsTheWindowsProgramAfterTwentyReadsAndNotTheGtkProgram) {
  FPModuleState = 0;  // every module exchange now refuses: the channel is closed
  port.Answer({Answer::kOk});
  const auto start = clock->Elapsed();
  const auto windows = appcore::RunSetup(*session);
  EXPECT_EQ(windows.state, SetupState::kModuleSilent);
  EXPECT_TRUE(windows.endProgram);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextObtainFpIdFailed});
  EXPECT_GE(clock->Elapsed() - start, std::chrono::milliseconds(19 * 200));

  session = std::make_unique<appcore::AppSession>(port, appcore::GtkProgramPolicy());
  session->SetLetter(CdRomLetter());
  port.Clear();
  port.Answer({Answer::kCancel});  // whatever the answer, the GTK program goes on
  const auto gtk = appcore::RunSetup(*session);
  EXPECT_EQ(gtk.state, SetupState::kModuleSilent);
  EXPECT_FALSE(gtk.endProgram);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextModuleDamaged});
  // The silent module stops the GTK run before the disk password is written.
  EXPECT_EQ(DiskPassword(), "(none)");
}

// ReadSetupState reports the records and the pairing without writing. A failed hidden read shows
// up as a non-zero hiddenError and an unpaired report.
TEST_F(SetupTest, ReadSetupStateOnlyReads) {
  ASSERT_EQ(appcore::SetHiddenPassword(session->Letter(), ""), 0u);
  const size_t writesBefore = TraceCount("hidden-write");
  auto report = appcore::ReadSetupState(session->Letter());
  EXPECT_TRUE(report.passwordRecord);
  EXPECT_TRUE(report.passwordEmpty);
  EXPECT_FALSE(report.moduleIdRecord);
  EXPECT_TRUE(report.moduleRead);
  EXPECT_FALSE(report.moduleInitialised);
  EXPECT_FALSE(report.paired);
  EXPECT_EQ(TraceCount("hidden-write"), writesBefore);

  Pair("Secret12", IdOf(0x55, 5));
  report = appcore::ReadSetupState(session->Letter());
  EXPECT_TRUE(report.paired);
  EXPECT_FALSE(report.passwordEmpty);

  Fault("hidden-read", emu::FaultType::kTransferFailure);
  report = appcore::ReadSetupState(session->Letter());
  EXPECT_NE(report.hiddenError, 0u);
  EXPECT_FALSE(report.paired);
}

// Each of 200 IDs must have a non-zero first byte and no byte equal to 255. All 200 must also be
// distinct, even when drawn within the same second.
TEST(ModuleIdGeneration, DrawsFromTheSystemSourceNeverGives255OrALeadingZero) {
  std::set<appcore::ModuleId> seen;
  for (int i = 0; i < 200; ++i) {
    const appcore::ModuleId id = appcore::GenerateModuleId();
    EXPECT_NE(id[0], 0);
    EXPECT_EQ(std::count(id.begin(), id.end(), 255), 0);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);  // two IDs drawn within the same second differ
}

}  // namespace
}  // namespace flowtest
