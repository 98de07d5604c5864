// The enrollment window: two pictures follow the module's progress while a worker reads its
// reports; one button cancels the recording and, once it is complete, names the new fingerprint
// from the name field.
//
// appcore::Enrollment does the work and reports on its own thread; the reports are posted to the
// UI thread. The button's work (a cancel request, or the naming exchange) runs on a worker, and
// the Enrollment itself is released on a worker, since releasing it waits for its thread.
#include "DlgEnroll.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "GtkPort.h"
#include "Keltra.h"
#include "Log/MyLog.h"
#include "PagePictures.h"
#include "PageFrame.h"
#include "Ui/TextId.h"

namespace keltra {

namespace {

using appcore::EnrollPhase;
using appcore::EnrollState;

constexpr int kUpperX = 380;
constexpr int kUpperY = 190;
constexpr int kLowerX = 430;
constexpr int kLowerY = 350;
// The area both pictures lie in.
constexpr int kPicturesWidth = 180;
constexpr int kPicturesHeight = 220;
constexpr int kNameChars = 16;
constexpr int kButtonWidth = 145;
constexpr int kButtonHeight = 62;
constexpr int kTextTitle = 13;  // "Recording progress"
constexpr const char* kInstruction =
    "Please swipe finger and move it right and left till \n           process showed finished.";

struct EnrollWindow : std::enable_shared_from_this<EnrollWindow> {
  explicit EnrollWindow(Keltra& a) : app(a) {}

  Keltra& app;
  std::function<void(const appcore::EnrollResult&)> ended;
  std::shared_ptr<appcore::Enrollment> enrollment;
  // Set once the window has been left: the worker's reports are dropped from then on.
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  guint quitHandler = 0;

  GtkWidget* window = nullptr;
  GtkWidget* button = nullptr;
  GtkWidget* name = nullptr;
  Picture background;
  Picture upper;
  Picture lower;
  int step = -1;
  bool completed = false;
  bool pressing = false;  // the button's work is running on a worker
  bool left = false;
};

// The button's caption wraps within the face ("Canceling in progress…" is wider than it).
void SetCaption(GtkWidget* button, const std::string& caption) {
  SetButtonCaption(button, caption);
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
  if (label == nullptr || !GTK_IS_LABEL(label)) return;
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_size_request(label, kButtonWidth - 10, -1);
}

// The recording's end, whatever it was: its worker is released on a worker of the program.
void ReleaseEnrollment(EnrollWindow& w) {
  w.closed->store(true);
  if (w.quitHandler != 0) {
    gtk_quit_remove(w.quitHandler);
    w.quitHandler = 0;
  }
  if (w.enrollment) w.app.StartWorker([enrollment = std::move(w.enrollment)]() mutable { enrollment.reset(); });
}

// callbackEnroll: the window closes and the fingerprint page takes what was recorded.
void Leave(EnrollWindow& w) {
  if (w.left) return;
  w.left = true;
  const std::shared_ptr<EnrollWindow> self = w.shared_from_this();
  const appcore::EnrollResult result = w.enrollment ? w.enrollment->Result() : appcore::EnrollResult{};
  MyPrintLogA(1, "CDlgEnroll::callbackEnroll", "slot:%d named:%d\n", result.slot, result.named ? 1 : 0);
  ReleaseEnrollment(w);
  std::function<void(const appcore::EnrollResult&)> ended = std::move(w.ended);
  GtkWidget* window = w.window;
  w.window = nullptr;
  gtk_widget_destroy(window);
  if (ended) ended(result);
}

// ShowPicPer: both pictures show the step.
void ShowStep(EnrollWindow& w, int step) {
  if (step == w.step) return;
  w.step = step;
  w.upper.Load(w.app, "res/FPList/Max - Red/" + std::to_string(step) + ".png");
  w.lower.Load(w.app, "res/FPList/Per/" + std::to_string(step) + ".png");
  if (w.window != nullptr) gtk_widget_queue_draw_area(w.window, kUpperX, kUpperY, kPicturesWidth, kPicturesHeight);
}

// EnrollFPResult, on the UI thread.
void OnReport(EnrollWindow& w, const EnrollState& state) {
  if (state.phase == EnrollPhase::kRecording && state.percent > 0) {
    ShowStep(w, appcore::GtkEnrollPictureStep(std::min(state.percent, 100)));
  }
  if (state.phase == EnrollPhase::kCompleted && !w.completed) {
    w.completed = true;
    ShowStep(w, 100);
    gtk_editable_set_editable(GTK_EDITABLE(w.name), TRUE);
    SetCaption(w.button, ButtonText(appcore::kButtonComplete));
    gtk_widget_grab_focus(w.name);
    gtk_editable_select_region(GTK_EDITABLE(w.name), 0, -1);
    MyPrintLogA(1, "CDlgEnroll::EnrollFPResult", "Iscomplete:%d schedule:%d  02\n", 0, state.percent);
  }
  if (state.leavePage) Leave(w);
}

// OnBnClickedButtonCancelEnroll (the button, and closing the window).
void Press(EnrollWindow& w) {
  if (w.left || w.pressing || !w.enrollment) return;
  const EnrollState state = w.enrollment->State();
  if (state.workerRunning && state.phase == EnrollPhase::kRecording) {
    SetCaption(w.button, ButtonText(appcore::kButtonCancelling));
  }
  w.pressing = true;
  std::string name = gtk_entry_get_text(GTK_ENTRY(w.name));
  std::weak_ptr<EnrollWindow> weak = w.shared_from_this();
  GtkPort& port = w.app.Port();
  w.app.StartWorker([enrollment = w.enrollment, name = std::move(name), weak, &port] {
    const appcore::EnrollStep step = enrollment->Press(name);
    port.Post([weak, step] {
      const std::shared_ptr<EnrollWindow> w = weak.lock();
      if (!w || w->left) return;
      w->pressing = false;
      if (step.leave) Leave(*w);
    });
  });
}

gboolean OnExpose(GtkWidget* widget, GdkEventExpose* event, gpointer data) {
  auto* w = static_cast<EnrollWindow*>(data);
  ExposePainter painter(widget, event);
  painter.Paint(w->background, 0, 0);
  painter.Paint(w->upper, kUpperX, kUpperY);
  painter.Paint(w->lower, kLowerX, kLowerY);
  return FALSE;  // the children draw over it
}

// The program ends while the window is open: the recording is cancelled and its worker released.
gint OnQuit(gpointer data) {
  auto* w = static_cast<EnrollWindow*>(data);
  w->quitHandler = 0;
  w->left = true;
  ReleaseEnrollment(*w);
  return FALSE;
}

}  // namespace

void OnInitDialogEnroll(Keltra& app, const appcore::SlotList& before,
                        std::function<void(const appcore::EnrollResult&)> ended) {
  const char letter = app.Session().Letter();
  MyPrintLogA(1, "CDlgEnroll::OnInitDialogEnroll", "START Letter:%c:\n", letter != 0 ? letter : '-');
  auto w = std::make_shared<EnrollWindow>(app);
  w->ended = std::move(ended);

  GtkWidget* fixed = nullptr;
  w->window = NewPageWindow(app, UiText(kTextTitle).c_str(), "enroll", &fixed);
  w->background.Load(app, "TessaranBK.png", kPageWidth, kPageHeight);
  ShowStep(*w, 0);
  AddHeader(fixed);

  GtkWidget* instruction = gtk_label_new(kInstruction);
  gtk_fixed_put(GTK_FIXED(fixed), instruction, 250, 125);

  w->button = PictureButton(app, "", kFaceWide, kButtonWidth, kButtonHeight);
  SetCaption(w->button, ButtonText(appcore::kButtonCancel));
  gtk_fixed_put(GTK_FIXED(fixed), w->button, 690, 380);

  GtkWidget* nameLabel = gtk_label_new("Name:");
  gtk_widget_set_size_request(nameLabel, 60, 30);
  gtk_fixed_put(GTK_FIXED(fixed), nameLabel, 320, 420);
  w->name = gtk_entry_new();
  gtk_entry_set_max_length(GTK_ENTRY(w->name), kNameChars);
  gtk_entry_set_text(GTK_ENTRY(w->name), "Not Set");
  gtk_editable_set_editable(GTK_EDITABLE(w->name), FALSE);
  gtk_widget_set_size_request(w->name, 200, 30);
  gtk_fixed_put(GTK_FIXED(fixed), w->name, 380, 420);

  AddBottomRow(app, fixed);

  EnrollWindow* raw = w.get();
  g_signal_connect(w->window, "expose-event", G_CALLBACK(OnExpose), raw);
  g_signal_connect(w->button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     Press(*static_cast<EnrollWindow*>(data));
                   }),
                   raw);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     Press(*static_cast<EnrollWindow*>(data));
                     return TRUE;
                   }),
                   raw);
  // The window holds its state; the state outlives a handler that destroys the window.
  g_object_set_data_full(G_OBJECT(w->window), "enroll", new std::shared_ptr<EnrollWindow>(w),
                         [](gpointer data) { delete static_cast<std::shared_ptr<EnrollWindow>*>(data); });
  w->quitHandler = gtk_quit_add(0, OnQuit, raw);

  // EnrollFPThread: its reports reach the window on the UI thread.
  std::weak_ptr<EnrollWindow> weak = w;
  GtkPort& port = app.Port();
  w->enrollment = std::make_shared<appcore::Enrollment>(
      app.Session(), before, [weak, closed = w->closed, &port](const EnrollState& state) {
        if (closed->load()) return;
        port.Post([weak, state] {
          const std::shared_ptr<EnrollWindow> w = weak.lock();
          if (w && !w->left) OnReport(*w, state);
        });
      });
  gtk_widget_show_all(w->window);
  w->enrollment->Start();
}

}  // namespace keltra
