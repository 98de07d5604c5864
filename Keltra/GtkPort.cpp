/*
 * Bridges worker threads and the GTK main loop for messages, status and progress. A message asked
 * for on the UI thread runs a modal dialog at once; one asked for on a worker is queued as a
 * Request that lives on the worker's stack, and the worker blocks on a condition variable until
 * the 100 ms timer, through ShowPending, shows it and stores the answer. Shutdown sets `ending_`
 * under the same mutex, answers queued requests with Cancel and closes the dialogs on the
 * `dialogs_` stack. Status and progress reports are posted as idle tasks and reach the handlers
 * registered through OnStatus and OnProgress.
 */
#include "GtkPort.h"

#include <cstdio>
#include <utility>

#include "Language/Language.h"
#include "Log/MyLog.h"
#include "PageFrame.h"

namespace keltra {

using appcore::Answer;
using appcore::Buttons;
using appcore::Icon;
using appcore::Message;

namespace {

// A negative id means the message carries literal text instead of a table row.
std::string MessageText(const Message& m) { return m.text >= 0 ? UiText(m.text, m.value) : m.literal; }
std::string CaptionText(const Message& m) { return m.caption >= 0 ? UiText(m.caption) : m.literalCaption; }

gboolean RunTask(gpointer data) {
  // The task was allocated by Post; the unique_ptr frees it after it runs, and FALSE removes the
  // idle source, so each task runs once.
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  (*task)();
  return FALSE;
}

}  // namespace

// The constructing thread is recorded as the UI thread, so the port must be built on it.
GtkPort::GtkPort() : uiThread_(std::this_thread::get_id()) {}

GtkPort::~GtkPort() {
  Shutdown();
  if (timer_ != 0) g_source_remove(timer_);
}

void GtkPort::StartTimer() {
  if (timer_ == 0) timer_ = g_timeout_add(100, &GtkPort::DealTime, this);
}

void GtkPort::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    // Setting Cancel and notifying wakes each waiting worker, whose wait predicate is now true.
    for (Request* r : pending_) r->answer = Answer::kCancel;
    pending_.clear();
    answered_.notify_all();
  }
  if (OnUiThread()) {
    // gtk_dialog_response ends each nested gtk_dialog_run, which then returns Cancel to its
    // caller.
    for (GtkWidget* dialog : dialogs_) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  }
}

Answer GtkPort::MessageBoxEx(const Message& message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ending_) return Answer::kCancel;
  }
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (message.icon == Icon::kError) type = GTK_MESSAGE_ERROR;
  if (message.icon == Icon::kWarning) type = GTK_MESSAGE_WARNING;
  // An error icon forces an OK-only dialog: kError with kOkCancel still shows just OK.
  const GtkButtonsType buttons =
      message.icon != Icon::kError && message.buttons == Buttons::kOkCancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK;
  const std::string text = MessageText(message);
  // The text is passed through "%s" so a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
  const std::string caption = CaptionText(message);
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(GTK_WINDOW(dialog), GDK_WINDOW_TYPE_HINT_DOCK);
  char name[32];
  // Text row 12 gives the name "message-12"; literal text gives "message".
  if (message.text >= 0) {
    std::snprintf(name, sizeof name, "message-%d", message.text);
  } else {
    std::snprintf(name, sizeof name, "message");
  }
  NameWindow(dialog, name);
  MyPrintLogA(1, "MessageBoxEx", "text %d\n", message.text);
  // The dialog is pushed for Shutdown and popped after gtk_dialog_run, which runs a nested main
  // loop in the meantime.
  dialogs_.push_back(dialog);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  dialogs_.pop_back();
  gtk_widget_destroy(dialog);
  // Any other response, such as closing the dialog, counts as Cancel.
  return response == GTK_RESPONSE_OK ? Answer::kOk : Answer::kCancel;
}

Answer GtkPort::Show(const Message& message) {
  // The request lives on the worker's stack; the pointer in `pending_` stays valid because the
  // worker blocks until an answer is stored.
  if (OnUiThread()) return MessageBoxEx(message);
  Request request{message, std::nullopt};
  std::unique_lock<std::mutex> lock(mutex_);
  // The `ending_` check and the push happen under one lock, so Shutdown cannot miss a request
  // pushed at that moment.
  if (ending_) return Answer::kCancel;
  pending_.push_back(&request);
  answered_.wait(lock, [&] { return request.answer.has_value(); });
  return *request.answer;
}

gboolean GtkPort::DealTime(gpointer self) {
  static_cast<GtkPort*>(self)->ShowPending();
  return TRUE;
}

void GtkPort::ShowPending() {
  Request* request = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A dialog shown by this timer runs a nested loop in which the timer fires again.
    if (showing_ || pending_.empty()) return;
    request = pending_.front();
    showing_ = true;
  }
  const Answer answer = MessageBoxEx(request->message);
  std::lock_guard<std::mutex> lock(mutex_);
  showing_ = false;
  // The answer is stored only if the request is still at the front; Shutdown may have removed it
  // and answered Cancel already.
  if (!pending_.empty() && pending_.front() == request) {
    pending_.pop_front();
    request->answer = answer;
    answered_.notify_all();
  }
}

void GtkPort::SetStatus(int text) {
  // The handler is looked up when the task runs on the UI thread, not when the status is sent.
  Post([this, text] {
    if (statusHandler_) statusHandler_(text);
  });
}

void GtkPort::OnProgress(std::function<void(int)> handler) {
  std::lock_guard<std::mutex> lock(progressMutex_);
  progressHandler_ = std::move(handler);
}

void GtkPort::Progress(int percent) {
  Post([this, percent] {
    std::function<void(int)> handler;
    {
      std::lock_guard<std::mutex> lock(progressMutex_);
      // The handler is copied under the lock and called outside it, so it may replace itself
      // through OnProgress without deadlock.
      handler = progressHandler_;
    }
    if (handler) handler(percent);
  });
}

void GtkPort::Post(std::function<void()> task) {
  // The task runs once on the main loop; Post can be called from any thread.
  g_idle_add(&RunTask, new std::function<void()>(std::move(task)));
}

}  // namespace keltra
