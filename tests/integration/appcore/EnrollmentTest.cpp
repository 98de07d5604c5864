// Recording a fingerprint against the emulated module: progress, cancel, the CRC and read
// failures, a completion whose answer was lost, naming, the GTK LEDs, and the pictures.
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "Fingerprint/Enrollment.h"
#include "FingerprintFixture.h"

namespace flowtest {
namespace {

using appcore::EnrollPhase;
using namespace std::chrono_literals;

// Adds the enrollment under test and a record of every state its listener received. The listener
// takes `mutex` before appending to `reports`, and ReportedPercents takes it before reading, so
// the listener can run while the test thread reads the record.
class EnrollmentTest : public FingerprintTest {
 protected:
  // Starts an enrollment from the module's current list; every state the worker reports is kept.
  // `arm` runs after the list was read, before the worker starts (a fault for the worker).
  appcore::Enrollment& Begin(appcore::AppSession& on, const std::function<void()>& arm = {}) {
    // The list is read before `arm` runs, so a fault armed for the worker is not spent on this
    // read. ReadList also clears the trace, so Requests counts only what the enrollment itself
    // sends.
    before = ReadList();
    if (arm) arm();
    enrollment = std::make_unique<appcore::Enrollment>(on, before, [this](const appcore::EnrollState& s) {
      std::lock_guard<std::mutex> lock(mutex);
      reports.push_back(s);
    });
    // The listener is in place before Start, so the first state the worker reports is recorded
    // too.
    enrollment->Start();
    return *enrollment;
  }
  // Runs on the fixture's own session, whose policy comes from FlowTest::Policy (the Windows
  // program's unless a subclass overrides it).
  appcore::Enrollment& Begin(const std::function<void()>& arm = {}) { return Begin(*session, arm); }
  // Runs it to its end.
  appcore::EnrollState Finish() {
    // EXPECT rather than ASSERT, so the state is still returned and checked when the wait times
    // out.
    EXPECT_TRUE(enrollment->WaitEnd(10min));
    return enrollment->State();
  }
  // Keeps only the states reported while the worker ran, and drops a percent equal to the one
  // before it. For example, running reports 33, 33, 66, 100, 100 followed by a stopped report give
  // {33, 66, 100}.
  std::vector<int> ReportedPercents() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int> percents;
    for (const auto& s : reports)
      if (s.workerRunning && (percents.empty() || percents.back() != s.percent)) percents.push_back(s.percent);
    return percents;
  }
  // Reads all of flow.log, the log that FlowTest::SetUp names in InitArdenoUsbAppW_ArdenoAPI, so a
  // test can look for the protocol's own log lines.
  std::string Log() const {
    std::ifstream in(dir / "flow.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  appcore::SlotList before;
  std::mutex mutex;
  std::vector<appcore::EnrollState> reports;
  // Members are destroyed in reverse order, so this one, declared last, goes before `reports` and
  // `mutex`. Declaring it above them would let a running listener write to destroyed members.
  std::unique_ptr<appcore::Enrollment> enrollment;  // ends before what its listener writes to
};

// FlowTest sets enrollSamples to 3, so the three automatic touches report 33, 66 and 100. The
// print lands in slot 1 because the module starts empty.
TEST_F(EnrollmentTest, ProgressThenCompletionThenTheName) {
  Begin();
  const appcore::EnrollState end = Finish();
  EXPECT_EQ(end.phase, EnrollPhase::kCompleted);
  EXPECT_EQ(end.slot, 1);
  EXPECT_FALSE(end.leavePage) << "the page stays open for the name";
  // The port's progress and the listener's percents must agree, step for step.
  EXPECT_EQ(port.ProgressReports(), (std::vector<int>{33, 66, 100}));
  EXPECT_EQ(ReportedPercents(), (std::vector<int>{33, 66, 100}));
  EXPECT_TRUE(port.Messages().empty());
  EXPECT_TRUE(Module().Inspect().slots[0].occupied);
  EXPECT_EQ(Requests("list"), 0) << "a clean completion reads no list";

  // After completion, Close with a name renames the stored slot and then leaves the page.
  const appcore::EnrollStep step = enrollment->Close("Left thumb");
  EXPECT_TRUE(step.leave);
  EXPECT_EQ(Module().Inspect().slots[0].name, "Left thumb");
  const appcore::EnrollResult result = enrollment->Result();
  EXPECT_EQ(result.slot, 1);
  EXPECT_TRUE(result.named);
  EXPECT_EQ(result.name, "Left thumb");
  EXPECT_TRUE(port.Messages().empty()) << "an accepted name shows nothing";
}

TEST_F(EnrollmentTest, RefusedNamesKeepThePageOpenForAnother) {
  Begin();
  ASSERT_EQ(Finish().slot, 1);
  // The three refusals come in the order of the texts expected below: the characters, the length
  // (29 letters), then the empty name.
  EXPECT_FALSE(enrollment->Close("not.allowed").leave);
  EXPECT_FALSE(enrollment->Close(std::string(29, 'a')).leave);
  EXPECT_FALSE(enrollment->Close("").leave);
  EXPECT_EQ(Requests("rename"), 0) << "refused before the module is asked";
  EXPECT_EQ(port.Texts(), (std::vector<int>{appcore::kTextNameCharacters, appcore::kTextNameTooLong,
                                            appcore::kTextNameEmpty}));
  for (const auto& m : port.Messages()) EXPECT_EQ(m.caption, appcore::kTextPrompt);

  // The main button after completion names it with the rename alone.
  const appcore::EnrollStep accepted = enrollment->Press(std::string(28, 'b'));
  EXPECT_TRUE(accepted.leave);
  EXPECT_EQ(Requests("cancel"), 0);
  EXPECT_EQ(Requests("rename"), 1);
  EXPECT_EQ(Module().Inspect().slots[0].name, std::string(28, 'b'));
}

// kOnce corrupts the CRC of one answer, so the first rename is sent again and the retry succeeds.
TEST_F(EnrollmentTest, NamingRetriesACrcFailureAndNamesARefusal) {
  Begin();
  ASSERT_EQ(Finish().slot, 1);
  SetModuleFaults([](emu::FingerprintFaults& f) { f.responseCrc = emu::CrcFault::kOnce; });
  EXPECT_TRUE(enrollment->Close("Ring").leave);
  EXPECT_EQ(Requests("rename"), 2);
  EXPECT_EQ(Module().Inspect().slots[0].name, "Ring");
}

TEST_F(EnrollmentTest, ACompletionWhoseAnswerFailsItsCrcIsFoundInTheSlots) {
  // Both passes use the same disk. The Windows pass stores its print in slot 1, so the GTK pass
  // that follows expects slot 2.
  for (const bool gtk : {false, true}) {
    SCOPED_TRACE(gtk ? "GTK" : "Windows");
    appcore::AppSession on(port, gtk ? appcore::GtkProgramPolicy() : appcore::WindowsProgramPolicy());
    on.SetLetter(letter);
    // Clears the port and the recorded states, so each pass checks only its own messages and
    // reports.
    port.Clear();
    reports.clear();
    // kCompletion corrupts only the completion's answer. The enrollment must then find the new
    // print by reading the slots instead of reporting a failure.
    Begin(on, [this] { SetModuleFaults([](emu::FingerprintFaults& f) { f.responseCrc = emu::CrcFault::kCompletion; }); });
    const appcore::EnrollState end = Finish();
    const int expected = gtk ? 2 : 1;
    EXPECT_EQ(end.phase, EnrollPhase::kCompleted);
    EXPECT_EQ(end.slot, expected);
    EXPECT_TRUE(port.Texts().empty()) << "not reported as failed";
    EXPECT_EQ(port.ProgressReports().back(), 100);
    // The fault is back at kNone, which shows that it was used up on the completion and on no
    // earlier answer.
    EXPECT_EQ(Module().Faults().responseCrc, emu::CrcFault::kNone) << "the fault hit the completion";
    EXPECT_TRUE(enrollment->Close("Found").leave);
    EXPECT_EQ(Module().Inspect().slots[expected - 1].name, "Found");
    // The enrollment refers to `on`, which is destroyed at the end of this iteration, so the
    // enrollment is destroyed first.
    enrollment.reset();
  }
}

TEST_F(EnrollmentTest, ALostCompletionIsFoundWhenTheFirstListReadFailsToo) {
  // The completion's answer fails its CRC, and the list request after it is lost as well.
  Begin(*session, [this] {
    SetModuleFaults([](emu::FingerprintFaults& f) { f.responseCrc = emu::CrcFault::kCompletion; });
    emu::FaultRule rule;
    rule.type = emu::FaultType::kTransferFailure;
    rule.command = "transparent-write";
    // With skip 1 the first transparent-write, the enrollment request, passes, and the next one,
    // the first list request, fails.
    rule.skip = 1;  // the enrollment request passes, the first list request does not
    disk->Faults().Add(rule);
  });
  const appcore::EnrollState end = Finish();
  EXPECT_EQ(end.phase, EnrollPhase::kCompleted);
  EXPECT_EQ(end.slot, 1);
  // An empty rule list shows that the skipped rule was actually used up on a list request.
  EXPECT_TRUE(disk->Faults().Rules().empty()) << "the fault hit a list request";
  EXPECT_TRUE(port.Texts().empty()) << "not reported as failed";
}

TEST_F(EnrollmentTest, RequestFailureShows32AndCloseLeaves) {
  // The enrollment request itself fails, so nothing is recorded and the worker stops at once.
  Begin([this] { FailNext("transparent-write"); });
  const appcore::EnrollState end = Finish();
  EXPECT_EQ(end.phase, EnrollPhase::kFailed);
  EXPECT_FALSE(end.leavePage);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextRecordingFailed});
  // After a failure, Close renames nothing and asks for no text.
  const appcore::EnrollStep step = enrollment->Close("Not Set");
  EXPECT_TRUE(step.leave) << "no worker runs: the page is left";
  EXPECT_EQ(step.text, -1);
  EXPECT_EQ(Requests("rename"), 0);
  EXPECT_TRUE(enrollment->Press("").leave);
}

TEST_F(EnrollmentTest, GtkSetsTheLedsFromTheLockStateAtTheEnd) {
  for (const bool gtk : {false, true}) {
    SCOPED_TRACE(gtk ? "GTK" : "Windows");
    // The LEDs are first forced to green on and blue off, so any other state at the end was set by
    // the enrollment.
    ResponsePacket rp{};
    ASSERT_EQ(ForceGreenLEDOn(letter, &rp), 0u);
    ASSERT_EQ(ForceBlueLEDOff(letter, &rp), 0u);
    appcore::AppSession on(port, gtk ? appcore::GtkProgramPolicy() : appcore::WindowsProgramPolicy());
    on.SetLetter(letter);
    Begin(on);
    ASSERT_EQ(Finish().phase, EnrollPhase::kCompleted);
    const auto module = Module().Inspect();  // the secure unit is locked: green off, blue on
    // Only the GTK program sets the LEDs at the end. The Windows run leaves them as they were
    // forced.
    EXPECT_EQ(module.green, gtk ? emu::LedState::kOff : emu::LedState::kOn);
    EXPECT_EQ(module.blue, gtk ? emu::LedState::kOn : emu::LedState::kOff);
    // Destroys the enrollment before this iteration's `on` goes away.
    enrollment.reset();
  }
}

// A module that waits for the touches the test scripts.
class WaitingEnrollmentTest : public EnrollmentTest {
 protected:
  // Without automatic touches, the module stores a sample only when a test scripts one with
  // ScriptEnrollTouch. An unscripted enrollment therefore waits.
  void Configure(emu::HostOptions& options) override { options.disk.module.autoTouch = false; }
};

TEST_F(WaitingEnrollmentTest, ConfirmingWhileRecordingSays124AndCancelWaitsForTheRead) {
  Begin();
  ASSERT_TRUE(WaitUntilEnrolling());
  // Closing during recording is refused with kTextRecordingIncomplete, and the page stays open.
  const appcore::EnrollStep early = enrollment->Close("Name");
  EXPECT_FALSE(early.leave);
  EXPECT_EQ(early.text, appcore::kTextRecordingIncomplete);

  // The first press during recording sends the cancel. The worker then ends only after its pending
  // read returns.
  EXPECT_FALSE(enrollment->Press("").leave);
  EXPECT_FALSE(enrollment->Press("").leave);  // a second press before the end sends nothing more
  const appcore::EnrollState end = Finish();
  EXPECT_EQ(end.phase, EnrollPhase::kCancelled);
  EXPECT_TRUE(end.leavePage);
  EXPECT_EQ(end.slot, 0);
  // Exactly one cancel, even though the button was pressed twice.
  EXPECT_EQ(Requests("cancel"), 1);
  EXPECT_EQ(Module().Inspect().activity, emu::ModuleActivity::kIdle);
  EXPECT_NE(Log().find("Cancel\n"), std::string::npos);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextRecordingIncomplete});
  // The cancelled run left no worker and stored nothing, so Close leaves and the slot stays empty.
  EXPECT_TRUE(enrollment->Close("x").leave) << "no worker and nothing recorded";
  EXPECT_FALSE(Module().Inspect().slots[0].occupied);
}

TEST_F(WaitingEnrollmentTest, OtherStatusesOfTheEnrollmentAnswerChangeNothing) {
  // Scripts five touches, two of them bad. The bad ones move no progress, so the three good ones
  // still give 33, 66 and 100.
  for (const bool good : {true, false, false, true, true}) Module().ScriptEnrollTouch(good);
  Begin();
  const appcore::EnrollState end = Finish();
  EXPECT_EQ(end.phase, EnrollPhase::kCompleted);
  EXPECT_EQ(port.ProgressReports(), (std::vector<int>{33, 66, 100}));
  EXPECT_TRUE(port.Texts().empty());
}

TEST_F(WaitingEnrollmentTest, UnpluggedWhileRecordingEndsUnsettledWithTheDiskGoneAndNoHang) {
  // Whether the module stored a print cannot be known without the disk: not "recording failed".
  Begin();
  ASSERT_TRUE(WaitUntilEnrolling());
  // The disk disappears while the module is enrolling. Finish must still return within its wait.
  host->Unplug(number);
  const appcore::EnrollState end = Finish();
  EXPECT_EQ(end.phase, EnrollPhase::kFailed);
  // Marked unsettled: without the disk the outcome stays unknown, so it is not reported as a
  // recording failure.
  EXPECT_TRUE(end.unsettled);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextDeviceDisconnected});
  EXPECT_TRUE(enrollment->Close("x").leave);
}

TEST_F(WaitingEnrollmentTest, AFailedReadEndsItOnWindowsAndIsReadAgainOnGtk) {
  Begin([this] { FailNext("transparent-read"); });  // no touch: nothing can be stored meanwhile
  appcore::EnrollState end = Finish();
  EXPECT_EQ(end.phase, EnrollPhase::kFailed);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextRecordingFailed});
  EXPECT_NE(Log().find("Enroll_Fingerprint_Res Fail:"), std::string::npos);
  EXPECT_TRUE(enrollment->Close("x").leave);
  // Ends the Windows enrollment before the port is cleared for the GTK run.
  enrollment.reset();

  port.Clear();
  // Three good touches, matching enrollSamples 3, so the GTK run can complete after it reads
  // again.
  for (int touch = 0; touch < 3; ++touch) Module().ScriptEnrollTouch(true);
  appcore::AppSession gtk(port, appcore::GtkProgramPolicy());
  gtk.SetLetter(letter);
  Begin(gtk, [this] { FailNext("transparent-read"); });
  end = Finish();
  EXPECT_EQ(end.phase, EnrollPhase::kCompleted);
  EXPECT_EQ(end.slot, 1);
  EXPECT_TRUE(port.Texts().empty());
}

// A module that needs many touches, so that CRC failures can pile up before the completion.
class LongEnrollmentTest : public EnrollmentTest {
 protected:
  // With 30 samples, enough answers come before the completion for the CRC failures to reach their
  // limit.
  void Configure(emu::HostOptions& options) override { options.disk.module.enrollSamples = 30; }
};

TEST_F(LongEnrollmentTest, TenCrcFailuresEndItWith32AndClosePage) {
  // kAlways corrupts the CRC of every answer, so no reply is ever accepted.
  Begin([this] { SetModuleFaults([](emu::FingerprintFaults& f) { f.responseCrc = emu::CrcFault::kAlways; }); });
  const appcore::EnrollState end = Finish();
  EXPECT_EQ(end.phase, EnrollPhase::kFailed);
  // The error code checked here is the same number the log line below records.
  EXPECT_EQ(end.error, 15u);
  EXPECT_TRUE(end.leavePage);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextRecordingFailed});
  EXPECT_TRUE(port.ProgressReports().empty()) << "no report got through";
  EXPECT_NE(Log().find("Enroll_Fingerprint_Res CRC Fail:15 \n"), std::string::npos);
}

// A pure mapping with no device. For each percent it gives the Windows upper and lower picture and
// the GTK step.
TEST(EnrollmentPictures, WindowsImagesAndGtkSteps) {
  struct Case {
    int percent;
    int upper;
    int lower;
    int gtkStep;
  };
  // In every row the lower picture is 18 above the upper one, for example 169 and 187. Percents 96
  // to 99, 120 and -1 all fall back to the pair 168 and 186. On GTK, 120 and -1 both give step
  // 100.
  for (const Case& c : std::vector<Case>{{0, 169, 187, 0},
                                         {37, 175, 193, 36},
                                         {62, 179, 197, 60},
                                         {95, 184, 202, 96},
                                         {96, 168, 186, 96},
                                         {97, 168, 186, 96},
                                         {98, 168, 186, 96},
                                         {99, 168, 186, 96},
                                         {100, 185, 203, 100},
                                         {120, 168, 186, 100},
                                         {-1, 168, 186, 100}}) {
    const appcore::EnrollPictures windows = appcore::WindowsEnrollPictures(c.percent);
    EXPECT_EQ(windows.upper, c.upper) << c.percent;
    EXPECT_EQ(windows.lower, c.lower) << c.percent;
    EXPECT_EQ(appcore::GtkEnrollPictureStep(c.percent), c.gtkStep) << c.percent;
  }
  // Every boundary of the GTK table.
  const std::vector<std::pair<int, int>> edges{{4, 0},   {5, 6},   {29, 30}, {30, 36}, {39, 36}, {40, 42},
                                               {54, 54}, {55, 60}, {64, 60}, {65, 66}, {84, 84}, {85, 90},
                                               {94, 90}, {95, 96}};
  for (const auto& [percent, step] : edges) EXPECT_EQ(appcore::GtkEnrollPictureStep(percent), step) << percent;
}

}  // namespace
}  // namespace flowtest
