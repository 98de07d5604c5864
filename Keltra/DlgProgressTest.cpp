// The progress window and the factory reset behind it.
#include "DlgProgressTest.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "GtkPort.h"
#include "Keltra.h"
#include "Log/MyLog.h"
#include "PageFrame.h"
#include "Ui/TextId.h"

namespace keltra {

namespace {

// The one progress window of the program (UI thread only); both pointers are cleared when the
// window goes.
struct ProgressWindow {
  // Both pointers are set together when the window opens and cleared together, so a null `bar` is
  // the one test every reader needs.
  GtkWidget* window = nullptr;
  GtkWidget* bar = nullptr;
};
// Shared by every function here, on the UI thread only.
ProgressWindow progress;

// Clears the globals before destroying, so the destroy handler finds `progress.window` no longer
// equal to the dying widget and leaves them alone. A second call finds a null window and does
// nothing.
void CloseProgressWindow() {
  GtkWidget* window = progress.window;
  progress = ProgressWindow{};
  if (window != nullptr) gtk_widget_destroy(window);
}

}  // namespace

GtkWidget* OnInitDialogProgressTest(Keltra& app, GtkWidget* parent) {
  // Any earlier progress window is destroyed first, so at most one exists.
  CloseProgressWindow();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "PROGRESS");
  NameWindow(window, "progress");
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 50);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_set_border_width(GTK_CONTAINER(window), 20);
  gtk_window_set_deletable(GTK_WINDOW(window), FALSE);
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(parent));
  // The reset cannot be stopped half-way: the window stays until the reset has ended.
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_true), nullptr);
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), 0.0);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar), "");
  gtk_container_add(GTK_CONTAINER(window), bar);
  // Clears the globals only if the dying window is still the current one, so an old window's
  // destroy cannot wipe a newer window's pointers.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer) {
                     if (progress.window == gone) progress = ProgressWindow{};
                   }),
                   nullptr);
  progress.window = window;
  progress.bar = bar;
  // The port's Progress reports now reach OnProgressShow; FormatThread unhooks them with nullptr
  // before closing the window.
  app.Port().OnProgress(&OnProgressShow);
  gtk_widget_show_all(window);
  return window;
}

void OnProgressShow(int percent) {
  if (progress.bar == nullptr) return;
  // Out-of-range values are pinned: 150 shows "100 %" with fraction 1.0, -5 shows " 0 %", and 7
  // shows " 7 %" because of the width 2.
  percent = std::clamp(percent, 0, 100);
  char text[16];
  std::snprintf(text, sizeof text, "%2d %%", percent);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress.bar), percent / 100.0);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(progress.bar), text);
}

void OnProgressStatus(int text) {
  if (progress.bar == nullptr) return;
  // Only "connecting" keeps the window; every other status closes it.
  if (text != appcore::kTextConnecting) {
    CloseProgressWindow();
    return;
  }
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(progress.bar), UiText(text).c_str());
}

void FormatThread(Keltra& app, GtkWidget* parent, std::function<void(const appcore::ResetOutcome&)> ended) {
  OnInitDialogProgressTest(app, parent);
  // The callback is moved into one shared copy that both the worker closure and the posted closure
  // hold, so it lives until the UI-thread task has run.
  auto done = std::make_shared<std::function<void(const appcore::ResetOutcome&)>>(std::move(ended));
  // `app` is captured by reference, so it must outlive the worker and the posted task.
  app.StartWorker([&app, done] {
    MyPrintLogA(1, "FormatThread", "START\n");
    const appcore::ResetOutcome outcome = appcore::RunFactoryReset(app.Session());
    MyPrintLogA(1, "FormatThread", "END result:%u text:%d lost:%d\n", outcome.result, outcome.text,
                outcome.diskLost ? 1 : 0);
    // GTK calls must run on the UI thread, so the outcome is copied into a task posted there.
    app.Port().Post([&app, done, outcome] {
      app.Port().OnProgress(nullptr);
      CloseProgressWindow();
      // A lost disk ends the program, and `ended` is never called.
      if (outcome.diskLost) {
        app.EndProgram();
        return;
      }
      if (app.UnitLabel() != nullptr) {
        gtk_label_set_text(GTK_LABEL(app.UnitLabel()), UnitLabelText(app.Session().Letter(), UnitLabel::kFound).c_str());
      }
      // An empty `ended` is skipped.
      if (*done) (*done)(outcome);
    });
  });
}

}  // namespace keltra
