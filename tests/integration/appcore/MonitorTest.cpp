// Device monitoring against the emulated disk: which notifications start the device-change
// worker, what the worker finds, and the closing sequence.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "Device/DeviceMonitor.h"
#include "FlowFixture.h"

namespace flowtest {
namespace {

using namespace std::chrono_literals;

plat::DeviceEvent Event(plat::DeviceEvent::Kind kind) {
  plat::DeviceEvent e;
  e.kind = kind;
  return e;
}
const plat::DeviceEvent kArrival = Event(plat::DeviceEvent::kArrival);
const plat::DeviceEvent kRemoval = Event(plat::DeviceEvent::kRemoval);

class MonitorTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    // As the program starts: the disk found, its module handed to the host.
    ASSERT_EQ(appcore::SearchDisk(*session, appcore::StartSearch(session->Policy())).result,
              appcore::SearchResult::kFound);
    port.Clear();
    // The callback runs on the worker's thread, so each outcome is appended under the same mutex
    // that Outcomes takes. The monitor is built here but not started, so notifications reach it
    // only through direct calls unless a test calls Start.
    monitor = std::make_unique<appcore::DeviceMonitor>(*session, [this](const appcore::DeviceChangeOutcome& o) {
      std::lock_guard<std::mutex> lock(mutex);
      outcomes.push_back(o);
    });
  }
  void TearDown() override {
    // Destroying the monitor first ends any worker before the fixture tears down the session and
    // host that the worker uses.
    monitor.reset();
    FlowTest::TearDown();
  }
  // Returns a copy taken under the lock, so a test can index it while a worker may still append.
  std::vector<appcore::DeviceChangeOutcome> Outcomes() {
    std::lock_guard<std::mutex> lock(mutex);
    return outcomes;
  }
  // Counts host trace lines that contain the text anywhere; tests compare a count before and after
  // a step to see how many commands of that kind were sent.
  size_t TraceCount(const std::string& what) const {
    const auto lines = host->Trace()->Lines();
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(what) != std::string::npos; }));
  }

  // Reads the whole log as raw bytes on each call, so a test sees everything written up to that
  // moment.
  std::string Log() const {
    std::ifstream in(dir / "flow.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<appcore::DeviceMonitor> monitor;
  // Guards outcomes, which the worker's callback writes and Outcomes reads from the test thread.
  std::mutex mutex;
  std::vector<appcore::DeviceChangeOutcome> outcomes;
};

TEST_F(MonitorTest, SecondNotificationWhileAWorkerRunsIsDroppedAndItsSearchDecides) {
  const size_t handshakes = TraceCount("| handshake");
  {
    // While busy is held, the first notification's worker begins its search but cannot finish it,
    // so the second notification arrives while that worker still runs.
    auto busy = session->Exchange();  // a page's exchange keeps the worker's search waiting
    EXPECT_TRUE(monitor->OnDeviceChange(kRemoval));
    EXPECT_FALSE(monitor->OnDeviceChange(kRemoval)) << "dropped while the worker runs";
    EXPECT_TRUE(session->changeWorkerRunning.load());
    // Once the worker's search has begun, the letter is still the disk's: a page call in
    // flight keeps its disk until the search publishes the new one.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!session->searchRunning && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    // The wait is bounded by ten seconds, so a search that never begins fails here instead of
    // hanging the test.
    ASSERT_TRUE(session->searchRunning.load());
    EXPECT_EQ(session->Letter(), CdRomLetter());
  }
  // Leaving the block released the exchange; WaitWorker blocks until the search and callback are
  // done, so the checks below see final results.
  monitor->WaitWorker();
  // One more handshake than before shows that only the first notification searched.
  EXPECT_EQ(TraceCount("| handshake"), handshakes + 1) << "one search";
  ASSERT_EQ(Outcomes().size(), 1u);
  EXPECT_EQ(Outcomes()[0].search.result, appcore::SearchResult::kFound);
  EXPECT_FALSE(Outcomes()[0].disconnected);
  EXPECT_EQ(session->Letter(), CdRomLetter());
  // The search found the same disk, so the only status is connected and no message is shown.
  EXPECT_EQ(port.Statuses(), std::vector<int>{appcore::kTextDeviceConnected});
  EXPECT_TRUE(port.Messages().empty());
  EXPECT_FALSE(session->changeWorkerRunning.load());

  // The running flag was cleared above, so a new removal starts a worker; it is waited for so
  // TearDown does not meet it mid-search.
  EXPECT_TRUE(monitor->OnDeviceChange(kRemoval)) << "after the worker, a notification counts again";
  monitor->WaitWorker();
}

TEST_F(MonitorTest, NotificationsIgnoredWhileHandlingIsOffOrTheResetFormats) {
  // With handling off, neither kind starts a worker.
  session->deviceChangeEnabled = false;
  EXPECT_FALSE(monitor->OnDeviceChange(kRemoval));
  EXPECT_FALSE(monitor->OnDeviceChange(kArrival));
  session->deviceChangeEnabled = true;
  // A reset in progress refuses even an arrival while checkDevStatus is set, the one state in
  // which arrivals otherwise count.
  session->resetInProgress = true;
  session->checkDevStatus = true;
  EXPECT_FALSE(monitor->OnDeviceChange(kArrival));
  session->resetInProgress = false;
  session->checkDevStatus = false;
  EXPECT_FALSE(monitor->OnDeviceChange(kArrival)) << "arrivals count only while the disk is expected back";
  EXPECT_FALSE(session->changeWorkerRunning.load());
}

// Each case gives a code and whether it counts with the disk expected back (second argument true)
// and while idle (false): 0x8000 and 0x8007 count only when expected, 0x8004 only when idle, the
// rest never.
TEST(NotificationCodeTest, ArrivalAnd8007WhileExpectingTheDiskBackElseRemovalCompleteOnly) {
  struct Case {
    unsigned code;
    bool whileExpecting;
    bool idle;
  };
  const Case cases[] = {
      {0x8000, true, false}, {0x8007, true, false}, {0x8004, false, true},
      {0x8001, false, false}, {0x8003, false, false}, {0x8006, false, false},
      {0x0007, false, false}, {0x0018, false, false},
  };
  for (const Case& c : cases) {
    // The code is streamed in hex so a failing case names its code.
    EXPECT_EQ(appcore::NotificationCodeCounts(c.code, true), c.whileExpecting) << std::hex << c.code;
    EXPECT_EQ(appcore::NotificationCodeCounts(c.code, false), c.idle) << std::hex << c.code;
  }
}

TEST_F(MonitorTest, SystemNotificationsAreSilencedByTheFlagsAndARunningWorker) {
  session->deviceChangeEnabled = false;
  EXPECT_FALSE(monitor->OnDeviceChangeMessage(appcore::kDeviceRemoveComplete, 0));
  session->deviceChangeEnabled = true;
  session->resetInProgress = true;
  EXPECT_FALSE(monitor->OnDeviceChangeMessage(appcore::kDeviceRemoveComplete, 0));
  session->resetInProgress = false;
  EXPECT_FALSE(monitor->OnDeviceChangeMessage(appcore::kDeviceArrival, 0)) << "no arrival while idle";
  EXPECT_FALSE(session->changeWorkerRunning.load());

  {
    auto busy = session->Exchange();  // holds the worker's search
    // 0x1234 is passed as the message data so the log check below can find it.
    ASSERT_TRUE(monitor->OnDeviceChangeMessage(appcore::kDeviceRemoveComplete, 0x1234));
    EXPECT_FALSE(monitor->OnDeviceChangeMessage(appcore::kDeviceRemoveComplete, 0)) << "a worker runs";
  }
  monitor->WaitWorker();
  // The log is read only after WaitWorker, so the worker's entries are in it.
  EXPECT_NE(Log().find("*2*nEventType:8004"), std::string::npos);
  EXPECT_NE(Log().find("1234 IsOnDevChange:0"), std::string::npos) << "the data is logged";
  ASSERT_EQ(Outcomes().size(), 1u);
  EXPECT_EQ(Outcomes()[0].search.result, appcore::SearchResult::kFound);

  // While the disk is expected back, event 0x8007 starts the worker like an arrival.
  session->checkDevStatus = true;
  // With the disk expected back, removal-complete no longer counts, as the code table above says.
  EXPECT_FALSE(monitor->OnDeviceChangeMessage(appcore::kDeviceRemoveComplete, 0));
  ASSERT_TRUE(monitor->OnDeviceChangeMessage(appcore::kDeviceEvent8007, 0));
  // Succeeds only once resetStep reaches 3, within a minute.
  EXPECT_TRUE(session->resetStep.WaitFor(3, 60s));
  monitor->WaitWorker();
  EXPECT_NE(Log().find("*1*nEventType:8007"), std::string::npos);
  EXPECT_EQ(session->Letter(), CdRomLetter());
}

TEST_F(MonitorTest, WhileTheDiskIsExpectedBackARemovalIsIgnoredAndAnArrivalWaitsForTheEventThenTenSeconds) {
  session->checkDevStatus = true;
  // Taking the event plays the reset holding it, so the worker started by the arrival has to wait
  // for it.
  ASSERT_TRUE(session->searchEvent.Take(0ms));  // the reset holds it
  session->resetStep.Set(1);
  EXPECT_FALSE(monitor->OnDeviceChange(kRemoval));
  EXPECT_FALSE(monitor->OnDeviceChange(Event(plat::DeviceEvent::kSourceLost)));
  ASSERT_TRUE(monitor->OnDeviceChange(kArrival));
  // Five seconds without step 3 shows the worker is blocked on the event rather than searching.
  EXPECT_FALSE(session->resetStep.WaitFor(3, 5s)) << "the worker waits for the event";

  // Time is measured from the moment the event is given, so the bound below covers only what the
  // worker does after it.
  const auto given = clock->Elapsed();
  session->searchEvent.Give();
  EXPECT_TRUE(session->resetStep.WaitFor(3, 60s));
  monitor->WaitWorker();
  EXPECT_GE(clock->Elapsed() - given, 10200ms) << "200 ms, then the search's 10 seconds";
  EXPECT_TRUE(session->searchEvent.IsGiven()) << "given back";
  EXPECT_EQ(session->Letter(), CdRomLetter());
  EXPECT_EQ(port.Statuses(), std::vector<int>{appcore::kTextDeviceConnected});
}

TEST_F(MonitorTest, UnplugDuringAPageTellsTheUserAndEndsTheProgram) {
  // Start lets the monitor receive the host's notifications itself, so the unplug reaches it
  // without a direct call.
  monitor->Start();
  host->Unplug(number);
  // WaitIdle lets the host deliver every notification of the unplug before the test waits for the
  // worker.
  host->WaitIdle();
  monitor->WaitWorker();
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextDeviceDisconnected});
  EXPECT_EQ(port.Statuses(), std::vector<int>{appcore::kTextDeviceMissing});
  EXPECT_TRUE(monitor->Disconnected());
  ASSERT_EQ(Outcomes().size(), 1u) << "the unit removals after the first were dropped";
  EXPECT_TRUE(Outcomes()[0].disconnected);
  // Letter 0 means no current disk, which is why the closing sequence below sends no
  // module-switch.
  EXPECT_EQ(session->Letter(), 0);

  const size_t switches = TraceCount("| module-switch");
  EXPECT_FALSE(appcore::RunClosingSequence(*session).moduleGivenBack);
  EXPECT_EQ(TraceCount("| module-switch"), switches);
}

TEST_F(MonitorTest, GoingMonitorStopsAWorkerThatWaitsForTheEvent) {
  session->checkDevStatus = true;
  ASSERT_TRUE(session->searchEvent.Take(0ms));
  ASSERT_TRUE(monitor->OnDeviceChange(kArrival));
  // Destroying the monitor while its worker waits on the taken event must still return; the worker
  // ends without reaching step 3.
  monitor.reset();  // returns: the worker stops waiting
  EXPECT_FALSE(session->changeWorkerRunning.load());
  EXPECT_NE(session->resetStep.Get(), 3);
}

TEST_F(MonitorTest, ClosingGivesTheModuleBackOnlyWithACurrentDisk) {
  const size_t switches = TraceCount("| module-switch");
  const char letter = session->Letter();
  // With no letter, the closing sequence sends no command and the module stays connected.
  session->SetLetter(0);
  const auto none = appcore::RunClosingSequence(*session);
  EXPECT_FALSE(none.moduleGivenBack);
  EXPECT_EQ(TraceCount("| module-switch"), switches) << "no software-state command without a letter";
  EXPECT_TRUE(Module().Inspect().connected);

  // With the letter restored, one module-switch is sent and the module is no longer connected.
  session->SetLetter(letter);
  const auto closed = appcore::RunClosingSequence(*session);
  EXPECT_TRUE(closed.moduleGivenBack);
  EXPECT_EQ(closed.result, 0u);
  EXPECT_EQ(TraceCount("| module-switch"), switches + 1);
  EXPECT_FALSE(Module().Inspect().connected);
  EXPECT_FALSE(session->moduleSwitched.load());
}

class GtkMonitorTest : public MonitorTest {
 protected:
  // Runs every MonitorTest step under the GTK program's policy, which counts arrivals and removals
  // differently.
  appcore::ProgramPolicy Policy() const override { return appcore::GtkProgramPolicy(); }
};

TEST_F(GtkMonitorTest, FollowsArrivalsWhileIdleRestsWhileExpectingAndEndsOnARemovalWithText37) {
  // Under this policy, with the disk expected back, both kinds are refused.
  session->checkDevStatus = true;
  EXPECT_FALSE(monitor->OnDeviceChange(kArrival));
  EXPECT_FALSE(monitor->OnDeviceChange(kRemoval));
  session->checkDevStatus = false;

  ASSERT_TRUE(monitor->OnDeviceChange(kArrival));
  monitor->WaitWorker();
  EXPECT_EQ(port.Statuses(), std::vector<int>{appcore::kTextDeviceConnected});

  host->Unplug(number);
  host->WaitIdle();
  // After the unplug an arrival still starts a worker, but its search finds no disk and it neither
  // disconnects nor shows a message.
  ASSERT_TRUE(monitor->OnDeviceChange(kArrival));  // an arrival that finds no disk changes nothing
  monitor->WaitWorker();
  EXPECT_FALSE(monitor->Disconnected());
  EXPECT_TRUE(port.Messages().empty());

  const auto start = clock->Elapsed();
  ASSERT_TRUE(monitor->OnDeviceChange(kRemoval));
  monitor->WaitWorker();
  // Under one second of clock time shows the removal worker looked once instead of retrying a
  // search.
  EXPECT_LT(clock->Elapsed() - start, 1s) << "one look, not a search of attempts";
  EXPECT_TRUE(monitor->Disconnected());
  // A removal that finds no disk disconnects the monitor, shows the connect-failed text with a
  // warning icon, and sets the missing status.
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextConnectFailed});
  EXPECT_EQ(port.Messages().back().icon, appcore::Icon::kWarning);
  EXPECT_EQ(port.Statuses().back(), appcore::kTextDeviceMissing);
}

}  // namespace
}  // namespace flowtest
