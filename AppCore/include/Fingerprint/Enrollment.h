// Recording a new fingerprint: the worker that follows the module's enrollment reports, the
// page's buttons (cancel, complete, close) and the naming of the new slot, and the two animation
// pictures each program chooses from the progress.
//
// The worker runs on its own thread from Start() and is joined by the destructor. It reports
// every change (progress 0-100, completion with the slot, its end) to the port's progress and to
// the listener, on the worker's thread; a front end posts what it draws to its UI thread. While it
// records only the worker talks to the module; after completion only the page does.
//
// Whatever way the recording ends short of a clean completion (a cancel, ten CRC failures, a
// failed read, a completion answer whose CRC failed), the worker reads the module's slots again
// (once more when that read fails) and compares them with the list it started from: a slot that
// the module stored counts as recorded and goes on to naming, so the page never shows a stored
// fingerprint as free.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "Core/Session.h"
#include "Fingerprint/SlotList.h"

namespace appcore {

enum class EnrollPhase {
  kRecording,  // the worker is starting or reading the module's reports
  kCompleted,  // the module stored the fingerprint in `slot`; the page waits for its name
  kCancelled,  // the user cancelled (a slot the module stored all the same is in `slot`)
  kFailed,     // the recording failed (text 32 was shown)
};

struct EnrollState {
  EnrollPhase phase = EnrollPhase::kRecording;
  int percent = 0;             // the module's last progress report; 100 once completed
  int slot = 0;                // 1-8 once the module stored the fingerprint, else 0
  unsigned error = 0;          // kFailed: the code that ended it (15 after ten CRC failures)
  bool workerRunning = false;  // the worker has started and not yet ended
  bool leavePage = false;      // the worker's end closes the page (a cancel, ten CRC failures)
  // The module's slots could not be read at the end: whether it stored a fingerprint is not
  // known, and the list is read again before it is shown. After a failed exchange (the disk went
  // away) the text is 6 instead of 32.
  bool unsettled = false;
};

// What the enrollment hands back to the fingerprint page.
struct EnrollResult {
  int slot = 0;        // 1-8 when the module holds the new fingerprint
  bool named = false;  // the module took the name
  std::string name;
};

// What the page does after a button.
struct EnrollStep {
  bool leave = false;  // the page closes
  int text = -1;       // the text it showed (-1: none)
};

struct EnrollOptions {
  // Ends the recording, as a cancel does, when the module has reported nothing for this long
  // (zero: never). The programs wait without a limit; zarnetctl offers one.
  std::chrono::milliseconds noReportLimit{0};
};

class Enrollment {
 public:
  using Listener = std::function<void(const EnrollState&)>;

  // `before` is the page's list: what the module held when the recording began.
  Enrollment(AppSession& session, SlotList before, Listener listener = {}, EnrollOptions options = {});
  ~Enrollment();
  Enrollment(const Enrollment&) = delete;
  Enrollment& operator=(const Enrollment&) = delete;

  // Starts the worker (once).
  void Start();

  // The page's main button: while recording, a request to cancel that the worker acts on after
  // its current read (a second press sends nothing more); once completed, the fingerprint is
  // named (Name). With no worker and nothing recorded, the page closes.
  EnrollStep Press(std::string_view name);
  // "Close": names a recorded fingerprint (Name); while the worker records, text 124 and the page
  // stays; with no worker and nothing recorded, the page closes.
  EnrollStep Close(std::string_view name);
  // The name rules, then Rename_Fingerprint (once more on a CRC failure): accepted, the page
  // closes; refused, its text (92, 53, 54, 30, 94) and the page stays open for another name.
  EnrollStep Name(std::string_view name);

  // Waits up to `timeout` on the current clock (below zero: without a limit) for the worker to
  // end, its last report to the listener included; true when it has ended or never started.
  bool WaitEnd(plat::Clock::Duration timeout);

  EnrollState State() const;
  EnrollResult Result() const;

 private:
  enum class Stop { kCancel, kNoReport, kCrc, kReadFailed, kRequestFailed, kLostCompletion };
  void Run();
  void Progress(int percent);
  void Complete(int slot);
  void End(Stop why, unsigned error);
  void CancelOnModule();
  void Publish(const EnrollState& state);

  AppSession& session_;
  const SlotList before_;
  const Listener listener_;
  const EnrollOptions options_;
  const char letter_;
  CancelToken cancel_;

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  EnrollState state_;
  bool started_ = false;
  bool reported_ = false;
  bool cancelRequested_ = false;
  bool named_ = false;
  std::string name_;
  std::thread worker_;
};

// The Windows page's two pictures (image resources) for a progress p: the last ones (185, 203)
// at 100, 169 + p/6 and 187 + p/6 for 0-95, the first ones (168, 186) otherwise.
struct EnrollPictures {
  int upper = 0;
  int lower = 0;
};
EnrollPictures WindowsEnrollPictures(int percent);

// The GTK window's picture step for a progress (ShowPicPer): 0, 6, ... 96 by its table, 100 for
// anything outside 0-99.
int GtkEnrollPictureStep(int percent);

}  // namespace appcore
