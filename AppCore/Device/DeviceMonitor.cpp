/*
 * Turns device events or raw notification codes into at most one background worker at a time. The
 * worker searches for the disk, updates the session's letter and the UI status, and records the
 * outcome. Both entry points filter on the session's checkDevStatus and the policy, StartWorker
 * claims changeWorkerRunning and starts Work, and Work clears that flag as its last step. While a
 * reset or unlock expects the disk back, Work first takes the session's search event and sets
 * reset step 3, then gives the event back. RunClosingSequence sends the closing state command for
 * the current letter.
 */
#include "Device/DeviceMonitor.h"

#include <chrono>
#include <utility>

#include "FP_Qiv_APP_API.h"
#include "Log/MyLog.h"
#include "Ui/UiPort.h"

namespace appcore {
namespace {

using namespace std::chrono_literals;

const char* const kEventTag = "CKeltraDlg::OnDeviceChange";
const char* const kWorkerTag = "CKeltraDlg::DeviceChangeThread";

bool IsArrival(const plat::DeviceEvent& event) {
  // kSourceBack is handled as an arrival too.
  return event.kind == plat::DeviceEvent::kArrival || event.kind == plat::DeviceEvent::kSourceBack;
}

}  // namespace

bool NotificationCodeCounts(unsigned eventType, bool checkDevStatus) {
  // While the disk is expected back, only kDeviceArrival and kDeviceEvent8007 count; otherwise
  // only kDeviceRemoveComplete does.
  if (checkDevStatus) return eventType == kDeviceArrival || eventType == kDeviceEvent8007;
  return eventType == kDeviceRemoveComplete;
}

DeviceMonitor::DeviceMonitor(AppSession& session, OutcomeHandler onOutcome)
    : session_(session), onOutcome_(std::move(onOutcome)) {}

DeviceMonitor::~DeviceMonitor() {
  // Set first so that a running TakeSearchEvent gives up within a second and the join below can
  // end.
  stopping_ = true;
  subscription_.reset();  // no event handler runs after this
  WaitWorker();
}

void DeviceMonitor::Start() {
  // A second Start keeps the subscription it already has.
  if (subscription_) return;
  subscription_ = plat::Current().Subscribe([this](const plat::DeviceEvent& event) { OnDeviceChange(event); });
}

bool DeviceMonitor::OnDeviceChange(const plat::DeviceEvent& event) {
  if (stopping_ || !session_.deviceChangeEnabled) return false;
  const bool arrival = IsArrival(event);
  const bool expectingReturn = session_.checkDevStatus;
  if (session_.Policy().followArrivalsWhileIdle) {
    // A policy that follows idle arrivals takes both kinds of event while the disk is not expected
    // back, but ignores every event while it is.
    if (expectingReturn) return false;
  } else if (expectingReturn != arrival) {
    return false;  // while the disk is expected back only arrivals count, else only removals
  }
  // Without that policy and with expectingReturn false, an arrival is dropped and a removal starts
  // a worker with kDeviceRemoveComplete.
  return StartWorker(arrival, expectingReturn, arrival ? kDeviceArrival : kDeviceRemoveComplete, 0);
}

bool DeviceMonitor::OnDeviceChangeMessage(unsigned eventType, uintptr_t data) {
  if (stopping_ || !session_.deviceChangeEnabled) return false;
  const bool expectingReturn = session_.checkDevStatus;
  if (!NotificationCodeCounts(eventType, expectingReturn)) return false;
  // Any code that counts, other than a removal, is treated as an arrival.
  return StartWorker(eventType != kDeviceRemoveComplete, expectingReturn, eventType, data);
}

bool DeviceMonitor::StartWorker(bool arrival, bool expectingReturn, unsigned code, uintptr_t data) {
  if (session_.resetInProgress) return false;
  bool idle = false;
  // The flag is set only if no worker runs; an event that comes while one runs is dropped, not
  // queued.
  if (!session_.changeWorkerRunning.compare_exchange_strong(idle, true)) return false;  // dropped

  const auto shownData = static_cast<unsigned>(data);  // the log shows the low 32 bits
  if (expectingReturn) {
    MyPrintLogW(1, kEventTag, L"*1*nEventType:%x，dwData：%x IsOnDevChange:%d\n", code, shownData, 0);
  } else {
    MyPrintLogW(1, kEventTag, L"*2*nEventType:%x，dwData：%x IsOnDevChange:%d\n", code, shownData, 0);
  }
  // Holding mutex_ across the join and the assignment keeps WaitWorker from moving worker_ out
  // while it is being replaced.
  std::lock_guard<std::mutex> lock(mutex_);
  if (worker_.joinable()) worker_.join();  // the last worker has cleared its flag: it is ending
  worker_ = std::thread([this, arrival, expectingReturn] { Work(arrival, expectingReturn); });
  return true;
}

// The thread is moved out under the lock and joined outside it, because Work locks mutex_ itself
// to store last_.
void DeviceMonitor::WaitWorker() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

std::optional<DeviceChangeOutcome> DeviceMonitor::LastOutcome() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

bool DeviceMonitor::TakeSearchEvent() {
  // Waits in one-second slices so that stopping_ can end the wait.
  while (!session_.searchEvent.Take(1s)) {
    if (stopping_) return false;
  }
  return true;
}

void DeviceMonitor::Work(bool arrival, bool expectingReturn) {
  const ProgramPolicy& policy = session_.Policy();
  UiPort& ui = session_.Ui();
  // An arrival searches with StartSearch's parameters and a removal with the policy's removal
  // attempts and delay. Both give way to kReturnSearch when the disk is expected back.
  SearchParams params = arrival ? StartSearch(policy)
                                : SearchParams{policy.removalSearchAttempts, policy.removalSearchDelay};
  bool holdsEvent = false;
  if (expectingReturn) {
    // A reset or an unlock holds the search event while it switches the units; it gives the
    // event when the disk may come back and waits for the step 3.
    MyPrintLogW(1, kWorkerTag, L" FormatDev Or Unlock Flag Start\n");
    if (!TakeSearchEvent()) {
      // Clearing the flag on every exit lets later events start a worker again.
      session_.changeWorkerRunning = false;
      return;
    }
    holdsEvent = true;
    MyPrintLogW(1, kWorkerTag, L" WaitForSingleObject(hEvent, INFINITE)\n");
    // Step 3 is set only after the event is taken, so the waiting reset learns that this worker
    // has it.
    session_.resetStep.Set(3);
    params = kReturnSearch;
  }
  auto giveEventBack = [&] {
    if (!holdsEvent) return;
    holdsEvent = false;
    session_.searchEvent.Give();
    MyPrintLogW(1, kWorkerTag, L" SetEvent(hEvent) END\n");
  };

  plat::SleepFor(200ms);
  MyPrintLogW(1, kWorkerTag, L" CheckDevStatus:%d\n", session_.checkDevStatus ? 1 : 0);
  DeviceChangeOutcome outcome;
  outcome.search = SearchDisk(session_, params);  // publishes the new letter when it ends

  if (outcome.search.result == SearchResult::kFound) {
    ui.Post([&ui] { ui.SetStatus(kTextDeviceConnected); });
  } else if (outcome.search.result == SearchResult::kNotFound) {
    // An arrival the GTK program follows that finds no disk changes nothing; otherwise the disk
    // has gone.
    const bool lookedForNewDisk = arrival && !expectingReturn && policy.followArrivalsWhileIdle;
    // An arrival the policy follows while idle, with the disk not expected back, finds nothing and
    // changes nothing.
    if (!lookedForNewDisk) {
      outcome.disconnected = true;
      session_.SetLetter(0);
      ui.Post([&ui] { ui.SetStatus(kTextDeviceMissing); });
      // A reset waiting for the disk learns it is gone now, not when the user has answered.
      giveEventBack();
      ui.Show(Message::Note(policy.disconnectedText, kTextHint,
                            policy.disconnectedWarns ? Icon::kWarning : Icon::kInformation));
      MyPrintLogW(1, kWorkerTag, L"EnumDevFailCount:%d \n", params.attempts);
      disconnected_ = true;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = outcome;
  }
  // The handler and the outcome are copied into the posted task, so they outlive this worker's
  // locals.
  if (onOutcome_) ui.Post([handler = onOutcome_, outcome] { handler(outcome); });
  // holdsEvent makes this a no-op when the disconnect path has already given the event back.
  giveEventBack();
  session_.changeWorkerRunning = false;
}

ClosingOutcome RunClosingSequence(AppSession& session) {
  static const char* const kTag = "CKeltraDlg::OnBnClickedButtonClose";
  ClosingOutcome outcome;
  const char letter = session.Letter();
  // Without a letter, the outcome keeps its defaults and moduleGivenBack stays false.
  if (letter == 0) return outcome;
  MyPrintLogW(1, kTag, L"SoftWareStateCMD(),START m_letter:%c\n", letter);
  {
    auto exchange = session.Exchange();
    outcome.result = SoftWareStateCMD(letter, 0, nullptr);
  }
  // moduleGivenBack is set whatever the command returned, but moduleSwitched is cleared only on
  // result 0.
  outcome.moduleGivenBack = true;
  if (outcome.result == 0) session.moduleSwitched = false;
  MyPrintLogW(1, kTag, L"SoftWareStateCMD(),End ret:%d\n", static_cast<int>(outcome.result));
  return outcome;
}

}  // namespace appcore
