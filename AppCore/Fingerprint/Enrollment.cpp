/*
 * Runs one fingerprint enrollment on a worker thread and lets the page name the stored print.
 * Start spawns Run, which sends the enroll request and then reads module answers until completion,
 * cancellation, a no-report timeout or a fault. Progress and outcome go into state_ under mutex_
 * and reach the listener as copies, outside the lock. When the read loop stops short, End reads
 * the slot list and compares it with the list taken before enrollment to decide whether a print
 * was stored. Press, Close and Name serve the page's buttons; WaitEnd blocks until the listener's
 * last call.
 */
#include "Fingerprint/Enrollment.h"

#include <algorithm>
#include <utility>

#include "Device/DiskSearch.h"
#include "Fingerprint/SlotPage.h"
#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "Ui/UiPort.h"

namespace appcore {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWorkerTag = "CDlgEnroll::EnrollFPThread";
constexpr unsigned char kEnrollCommand = 0x05;
constexpr int kStatusDone = 0;
constexpr int kStatusSampling = 2;
// Counts answers that fail their check; policy.enrollCrcFailuresInARow decides whether a good
// answer resets the count.
constexpr int kCrcFailuresAllowed = 10;

// Slots are numbered 1 to kSlots here, while SlotList indexes them from 0.
bool ValidSlot(int slot) { return slot >= 1 && slot <= SlotList::kSlots; }

// An answer whose CRC failed but whose bytes read as the completion: the module has most likely
// stored the fingerprint, and it sends nothing more.
bool LooksLikeCompletion(const ResponsePacket& rp) {
  return rp.CMD == kEnrollCommand && rp.CMDExecuteStatus == kStatusDone && ValidSlot(rp.Data[0]);
}

}  // namespace

Enrollment::Enrollment(AppSession& session, SlotList before, Listener listener, EnrollOptions options)
    : session_(session),
      before_(std::move(before)),
      listener_(std::move(listener)),
      options_(options),
      letter_(session.Letter()) {}

// Cancelling first lets a worker in its read loop leave before the join.
Enrollment::~Enrollment() {
  cancel_.Cancel();
  if (worker_.joinable()) worker_.join();
}

void Enrollment::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second Start is ignored, so at most one worker thread exists.
  if (started_) return;
  started_ = true;
  state_.workerRunning = true;
  worker_ = std::thread([this] { Run(); });
}

void Enrollment::Publish(const EnrollState& state) {
  // Called without mutex_ held, so the listener may call State or Result without deadlock.
  if (listener_) listener_(state);
}

void Enrollment::Progress(int percent) {
  EnrollState copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.percent = percent;
    copy = state_;
  }
  // The UI gets the value clamped to 0-100, while the published state keeps the raw percent.
  session_.Ui().Progress(std::clamp(percent, 0, 100));
  Publish(copy);
}

void Enrollment::Complete(int slot) {
  MyPrintLogW(1, "CDlgEnroll::EnrollFPResult", L"Iscomplete:%d schedule:%d\n", 0, State().percent);
  EnrollState copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.phase = EnrollPhase::kCompleted;
    state_.percent = 100;
    state_.slot = slot;
    copy = state_;
  }
  session_.Ui().Progress(100);
  Publish(copy);
}

void Enrollment::CancelOnModule() {
  ResponsePacket rp{};
  auto exchange = session_.Exchange();
  // A cancel whose answer fails its check is sent once more after 100 ms; other results are not
  // retried.
  if (FP_Cancel(letter_, &rp) == kErrCheckFailed) {
    plat::SleepFor(100ms);
    FP_Cancel(letter_, &rp);
  }
}

// The recording stopped short of a clean completion: the module's slots tell what it holds.
void Enrollment::End(Stop why, unsigned error) {
  // NewSlot gives a 0-based index, so each use below adds 1 to match the module's slot numbers.
  SlotList now;
  std::optional<int> stored;
  bool listRead = false;
  // The list decides whether a fingerprint was stored: a failed read is tried once more, as the
  // fault that ended the recording may have hit the first read too.
  for (int attempt = 0; attempt < 2 && !listRead; ++attempt) {
    if (attempt > 0) plat::SleepFor(300ms);
    auto exchange = session_.Exchange();
    listRead = ReadSlotList(letter_, now) == kErrSuccess;
    if (listRead) stored = NewSlot(before_, now);
  }
  if (stored) MyPrintLogW(1, kWorkerTag, L"EnrollFPThread found slot:%d\n", *stored + 1);
  // A cancel never shows a message. It still records a slot the module stored, and marks the
  // result unsettled if the list could not be read.
  if (why == Stop::kCancel) {
    EnrollState copy;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_.phase = EnrollPhase::kCancelled;
      if (stored) state_.slot = *stored + 1;
      state_.leavePage = true;
      state_.unsettled = !listRead;
      copy = state_;
    }
    Publish(copy);
    return;
  }
  // Any other stop that finds a new slot counts as a completion, including a completion answer
  // that failed its check.
  if (stored) {
    Complete(*stored + 1);
    return;
  }
  // Without the list nothing says whether the module stored it: after a failed exchange the disk
  // is gone, and that is what the user is told, not that the recording failed. (Ten corrupt
  // answers in a row are the module's fault, and stay text 32.)
  const int text = listRead || why == Stop::kCrc ? kTextRecordingFailed : kTextDeviceDisconnected;
  // Example: after kReadFailed with an unreadable list the user sees kTextDeviceDisconnected; with
  // a readable list showing no new slot, kTextRecordingFailed.
  session_.Ui().Show(Message::Note(text, kTextPrompt, Icon::kWarning));
  EnrollState copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.phase = EnrollPhase::kFailed;
    state_.error = error;
    state_.unsettled = !listRead;
    // Only a stop for repeated check failures leaves the page.
    state_.leavePage = why == Stop::kCrc;
    copy = state_;
  }
  Publish(copy);
}

void Enrollment::Run() {
  const ProgramPolicy& policy = session_.Policy();
  // The one-second pause comes before the request, and cancellation is first looked at after the
  // first answer is read.
  plat::SleepFor(1s);
  MyPrintLogW(1, kWorkerTag, L"EnrollFPThread START\n");
  unsigned result = kErrSuccess;
  {
    auto exchange = session_.Exchange();
    result = Enroll_Fingerprint_Req(letter_);
  }
  bool read = false;  // the read loop ran: the module was enrolling
  if (result != kErrSuccess) {
    End(Stop::kRequestFailed, result);
  } else {
    read = true;
    int crcFailures = 0;
    plat::Clock::TimePoint lastReport = plat::SteadyNow();
    for (;;) {
      MyPrintLogW(1, kWorkerTag, L"Enroll\n");
      ResponsePacket rp{};
      {
        auto exchange = session_.Exchange();
        result = Enroll_Fingerprint_Res(letter_, &rp);
      }
      // quiet is true only when a limit is set and no enroll report has come for that long; it
      // ends the loop only together with a timed-out read.
      const bool quiet = options_.noReportLimit > 0ms && plat::SteadyNow() - lastReport >= options_.noReportLimit;
      if (cancel_.Cancelled() || (result == kErrTimeout && quiet)) {
        MyPrintLogW(1, kWorkerTag, L"Cancel\n");
        plat::SleepFor(100ms);
        CancelOnModule();
        // Read before Reset so End can tell a user cancel from a no-report stop.
        const bool cancelled = cancel_.Cancelled();
        cancel_.Reset();
        plat::SleepFor(300ms);
        End(cancelled ? Stop::kCancel : Stop::kNoReport, kErrTimeout);
        break;
      }
      // A plain timeout is an idle poll, so the loop keeps reading.
      if (result == kErrTimeout) continue;
      if (result == kErrCheckFailed) {
        // Checked before counting, so a corrupt completion ends the loop at once and End decides
        // from the slot list.
        if (LooksLikeCompletion(rp)) {
          End(Stop::kLostCompletion, result);
          break;
        }
        if (++crcFailures >= kCrcFailuresAllowed) {
          MyPrintLogW(1, kWorkerTag, L"Enroll_Fingerprint_Res CRC Fail:%d \n", static_cast<int>(result));
          End(Stop::kCrc, result);
          break;
        }
        continue;
      }
      if (result != kErrSuccess) {
        MyPrintLogW(1, kWorkerTag, L"Enroll_Fingerprint_Res Fail:%d \n", static_cast<int>(result));
        if (policy.enrollRetriesOtherErrors) continue;
        End(Stop::kReadFailed, result);
        break;
      }
      if (policy.enrollCrcFailuresInARow) crcFailures = 0;
      MyPrintLogW(1, kWorkerTag, L"EnrollFPThread Ret aResData.CMD:%d\n", static_cast<int>(rp.CMD));
      // Answers for other commands neither count as reports nor refresh lastReport.
      if (rp.CMD != kEnrollCommand) continue;
      lastReport = plat::SteadyNow();
      if (rp.CMDExecuteStatus != kStatusDone) {
        MyPrintLogW(1, kWorkerTag, L"EnrollFPThread Ret 02\n");
        // Only sampling reports move the progress; the module's other statuses change nothing.
        if (rp.CMDExecuteStatus == kStatusSampling) Progress(rp.Data[0]);
        continue;
      }
      MyPrintLogW(1, kWorkerTag, L"EnrollFPThread Ret 01\n");
      // A completion naming a slot outside 1-kSlots ends through End, which may still find the
      // stored slot in the list.
      if (!ValidSlot(rp.Data[0])) {
        End(Stop::kReadFailed, kErrInvalidData);
        break;
      }
      Complete(rp.Data[0]);
      plat::SleepFor(100ms);
      break;
    }
  }
  // The LEDs are set only if the request was accepted, under one exchange that covers all the LED
  // calls.
  if (read && policy.enrollSetsLeds) {
    auto exchange = session_.Exchange();
    SetLedsFromLockState(letter_);
  }
  // workerRunning is published as false before reported_ is set, so WaitEnd returns only after the
  // listener has seen the final state.
  EnrollState copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.workerRunning = false;
    copy = state_;
  }
  Publish(copy);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reported_ = true;  // the listener has had its last call
  }
  ended_.notify_all();
}

EnrollStep Enrollment::Press(std::string_view name) {
  const EnrollState now = State();
  // A completed recording has left the module idle: naming it is the rename alone.
  if (ValidSlot(now.slot) && now.phase == EnrollPhase::kCompleted) return Name(name);
  // While the worker runs, the first press asks for cancellation and later presses do nothing; in
  // both cases the page stays open.
  if (now.workerRunning) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cancelRequested_) {
      cancelRequested_ = true;
      cancel_.Cancel();
    }
    return {};
  }
  // With nothing running and nothing to name, the page may close.
  return {true, -1};
}

EnrollStep Enrollment::Close(std::string_view name) {
  const EnrollState now = State();
  if (ValidSlot(now.slot) && now.phase == EnrollPhase::kCompleted) return Name(name);
  // Closing during a recording is refused with a note; the recording is not cancelled.
  if (now.workerRunning) {
    session_.Ui().Show(Message::Note(kTextRecordingIncomplete, kTextPrompt));
    return {false, kTextRecordingIncomplete};
  }
  return {true, -1};
}

EnrollStep Enrollment::Name(std::string_view name) {
  const int slot = State().slot;
  if (!ValidSlot(slot)) {
    session_.Ui().Show(Message::Note(kTextRecordingIncomplete, kTextPrompt));
    return {false, kTextRecordingIncomplete};
  }
  int text = CheckFingerprintName(name, session_.Policy());
  if (text == 0) {
    SlotList scratch;
    // The rename goes through a scratch list; the page's own list is updated from Result in
    // FingerprintPage::EnrollmentEnded.
    const SlotChange change = SendSlotName(session_, scratch, slot - 1, name);
    if (change.changed) {
      std::lock_guard<std::mutex> lock(mutex_);
      named_ = true;
      name_ = std::string(name);
      return {true, -1};
    }
    text = change.text;
  }
  session_.Ui().Show(Message::Note(text, kTextPrompt));
  return {false, text};
}

bool Enrollment::WaitEnd(plat::Clock::Duration timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // An enrollment that never started counts as ended, so the wait returns true at once.
  return plat::WaitUntil(ended_, lock, timeout, [this] { return !started_ || reported_; });
}

EnrollState Enrollment::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

EnrollResult Enrollment::Result() const {
  std::lock_guard<std::mutex> lock(mutex_);
  EnrollResult result;
  result.slot = state_.slot;
  result.named = named_;
  result.name = name_;
  return result;
}

// Maps progress to a pair of picture ids that steps every 6 percent: 48 gives {177, 195}, 95 gives
// {184, 202}, 100 gives {185, 203}, and anything else outside 0-95 gives {168, 186}.
EnrollPictures WindowsEnrollPictures(int percent) {
  if (percent == 100) return {185, 203};
  if (percent >= 0 && percent <= 95) return {169 + percent / 6, 187 + percent / 6};
  return {168, 186};
}

int GtkEnrollPictureStep(int percent) {
  // The last progress of each step and the step.
  static constexpr std::pair<int, int> kSteps[] = {{4, 0},   {9, 6},   {14, 12}, {19, 18}, {24, 24}, {29, 30},
                                                   {39, 36}, {44, 42}, {49, 48}, {54, 54}, {64, 60}, {69, 66},
                                                   {74, 72}, {79, 78}, {84, 84}, {94, 90}, {99, 96}};
  // Each step covers the percents up to its last value: 50 falls under {54, 54} and 40 under {44,
  // 42}. Negative percents and those above 99 give 100.
  if (percent < 0) return 100;
  for (const auto& [last, step] : kSteps) {
    if (percent <= last) return step;
  }
  return 100;
}

}  // namespace appcore
