// The search window: "connecting" with its dots while a worker claims and finds the disk; then
// the set-up of disk and module, and the page that was waiting behind the window.
#include <memory>
#include <mutex>

#include "Device/DiskSearch.h"
#include "Flows/Setup.h"
#include "Flows/StartUp.h"
#include "GtkPort.h"
#include "Keltra.h"
#include "Lock/DiskClaim.h"
#include "Log/MyLog.h"
#include "PageFrame.h"
#include "Ui/TextId.h"

namespace keltra {

namespace {

using appcore::SearchResult;

struct SearchWindow {
  Keltra* app = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* label = nullptr;
  plat::Clock::TimePoint started;
  std::optional<plat::Clock::TimePoint> finishing;  // when the end was decided (the window waits 1 s)
  SearchResult finishWith = SearchResult::kNotFound;
  guint timer = 0;
  int ticks = 0;  // the timer's ticks so far (the dots follow them)
  bool callbackRun = false;

  // Written by the worker, read by the timer.
  std::mutex mutex;
  bool workerEnded = false;
  appcore::StartOutcome outcome;
};

void RunSetup(Keltra& app) {
  // The set-up exchanges with disk and module; its questions come through the port.
  app.StartWorker([&app] {
    const appcore::SetupOutcome setup = appcore::RunSetup(app.Session());
    app.Port().Post([&app, setup] {
      if (setup.endProgram) {
        app.EndProgram();
        return;
      }
      app.ShowCurrentPage();
    });
  });
}

// callbackEnumDevState: the program ends without a disk; with one, the set-up follows.
void Finish(const std::shared_ptr<SearchWindow>& w) {
  if (w->callbackRun) return;
  w->callbackRun = true;
  if (w->timer != 0) {
    g_source_remove(w->timer);
    w->timer = 0;
  }
  Keltra& app = *w->app;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    found = w->finishWith == SearchResult::kFound && w->workerEnded &&
            w->outcome.result == appcore::StartResult::kFirstPage;
    if (found) app.claim = std::move(w->outcome.claim);
  }
  GtkWidget* window = w->window;
  w->window = nullptr;
  if (window != nullptr) gtk_widget_destroy(window);
  if (!found) {
    MyPrintLogA(1, "callbackEnumDevState", "no disk\n");
    app.EndProgram();
    return;
  }
  const char letter = app.Session().Letter();
  MyPrintLogA(1, "callbackEnumDevState", "Letter:%c: \n", letter != 0 ? letter : '-');
  if (app.UnitLabel() != nullptr) gtk_label_set_text(GTK_LABEL(app.UnitLabel()), UnitLabelText(letter, UnitLabel::kFound).c_str());
  RunSetup(app);
}

gboolean Tick(gpointer data) {
  auto& w = *static_cast<std::shared_ptr<SearchWindow>*>(data);
  const plat::Clock::TimePoint now = plat::SteadyNow();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - w->started);
  ++w->ticks;
  if (!w->finishing) {
    bool ended = false;
    SearchResult state = SearchResult::kRunning;
    {
      std::lock_guard<std::mutex> lock(w->mutex);
      ended = w->workerEnded;
      state = w->app->Session().searchResult.load();
      if (ended && w->outcome.result != appcore::StartResult::kFirstPage) state = SearchResult::kNotFound;
    }
    if (appcore::SearchWindowGivesUp(w->app->Session().Policy(), elapsed)) {
      w->finishing = now;
      w->finishWith = SearchResult::kNotFound;
    } else if (ended) {
      w->finishing = now;
      w->finishWith = state == SearchResult::kFound ? SearchResult::kFound : SearchResult::kNotFound;
    }
    const std::string text = UiText(appcore::kTextConnecting) + std::string(appcore::SearchWindowDotsAtTick(w->ticks), '.');
    gtk_label_set_text(GTK_LABEL(w->label), text.c_str());
    return TRUE;
  }
  if (now - *w->finishing < std::chrono::seconds(1)) return TRUE;
  w->timer = 0;
  Finish(w);
  return FALSE;
}

}  // namespace

void OnInitDialogEnumDevState(Keltra& app) {
  MyPrintLogA(1, "OnInitDialogEnumDevState", "Start\n");
  auto w = std::make_shared<SearchWindow>();
  w->app = &app;
  app.Session().searchResult = SearchResult::kNotFound;
  app.HideCurrentPage();

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), "Zarnet window");
  NameWindow(w->window, "search");
  gtk_window_set_default_size(GTK_WINDOW(w->window), 300, 100);
  gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
  w->label = gtk_label_new(UiText(appcore::kTextConnecting).c_str());
  gtk_container_add(GTK_CONTAINER(w->window), w->label);
  // Closing it by hand ends the search window as the timer would.
  g_signal_connect_data(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto& held = *static_cast<std::shared_ptr<SearchWindow>*>(data);
                     {
                       std::lock_guard<std::mutex> lock(held->mutex);
                       held->finishWith = held->workerEnded && held->app->Session().searchResult.load() ==
                                                                  SearchResult::kFound
                                              ? SearchResult::kFound
                                              : SearchResult::kNotFound;
                     }
                     Finish(held);
                     return TRUE;
                   }),
                   new std::shared_ptr<SearchWindow>(w),
                   [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<SearchWindow>*>(data); },
                   GConnectFlags(0));
  gtk_widget_show_all(w->window);

  w->started = plat::SteadyNow();
  w->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(appcore::kSearchWindowTick.count()), Tick, new std::shared_ptr<SearchWindow>(w),
                                [](gpointer data) { delete static_cast<std::shared_ptr<SearchWindow>*>(data); });

  // EnumDevThread: the claim, the search and the LEDs.
  app.StartWorker([w, &app] {
    MyPrintLogA(1, "EnumDevThread", " Start\n");
    appcore::StartOutcome outcome = appcore::FindAndClaimDisk(app.Session());
    {
      std::lock_guard<std::mutex> lock(w->mutex);
      w->outcome = std::move(outcome);
      w->workerEnded = true;
    }
    // Device monitoring runs from now on.
    app.Session().checkDevStatus = false;
  });
}

}  // namespace keltra
