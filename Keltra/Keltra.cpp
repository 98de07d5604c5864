/*
 * Holds the process-wide state of the GTK program and runs its whole life: construction, the main
 * loop and the ordered shutdown. The constructor builds the port first and the session on top of
 * it. Run connects the port's status callback, reads whether the agreement was accepted and builds
 * the main window. It then picks the first page, starts the timer and the device monitor, and
 * blocks in gtk_main. The destructor stops things in a fixed order: port, monitor, joined workers,
 * the closing sequence, and the disk claim last.
 */
#include "Keltra.h"

#include "Device/DeviceMonitor.h"
#include "DlgProgressTest.h"
#include "GtkPort.h"
#include "Language/Language.h"
#include "Lock/DiskClaim.h"
#include "Log/MyLog.h"
#include "PageFrame.h"
#include "Policy/Policy.h"

namespace keltra {

// The session keeps a reference to *port_, so port_ must be declared (and thus built) before
// session_, and destroyed after it.
Keltra::Keltra(Folders folders)
    : folders_(std::move(folders)),
      port_(std::make_unique<GtkPort>()),
      session_(std::make_unique<appcore::AppSession>(*port_, appcore::GtkProgramPolicy())) {}

Keltra::~Keltra() {
  // Workers that wait for an answer get Cancel; device monitoring ends before the workers are
  // joined so that no new worker starts meanwhile.
  port_->Shutdown();
  monitor_.reset();
  // The list is taken out under the lock and joined outside it, so a finishing worker can still
  // take workersMutex_ without blocking on the join.
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
  // The module goes back to the bridge before the disk is released to other programs.
  appcore::RunClosingSequence(*session_);
  claim.reset();
}

// For example "res/x.png" becomes "<resources>/res/x.png".
std::string Keltra::Resource(const std::string& relative) const { return (folders_.resources / relative).string(); }

appcore::AgreementPlaces Keltra::Places() const {
  // The GTK defaults are derived from the resource folder; only the settings folder is redirected
  // to the config folder.
  appcore::AgreementPlaces places = appcore::GtkAgreementPlaces(folders_.resources);
  places.settingsFolder = folders_.config;
  return places;
}

void Keltra::StartWorker(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(workersMutex_);
  // The thread starts at once; keeping it in workers_ is what lets the destructor join it.
  workers_.emplace_back(std::move(work));
}

void Keltra::Interrupt() {
  // Unlike EndProgram, the main window is not destroyed here, so main_ keeps its value after the
  // loop ends.
  port_->Shutdown();
  gtk_main_quit();
}

void Keltra::EndProgram() {
  if (main_ != nullptr) {
    GtkWidget* main = main_;
    // main_ is cleared before the destroy so that a second EndProgram, or the destroy handler
    // connected in Run, never reaches a freed widget; that handler then quits the loop.
    main_ = nullptr;
    gtk_widget_destroy(main);
  } else {
    gtk_main_quit();
  }
}

void Keltra::Track(GtkWidget*& slot, GtkWidget* widget) {
  slot = widget;
  if (widget == nullptr) return;
  // The slot forgets the widget when it goes (unless it holds another one by then).
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer data) {
                     auto** held = static_cast<GtkWidget**>(data);
                     // If the slot was pointed at another widget meanwhile, it is left alone.
                     if (*held == gone) *held = nullptr;
                   }),
                   &slot);
}

void Keltra::SetCurrentPage(GtkWidget* page) {
  Track(current_, page);
  if (page == nullptr) return;
  // The label the page stored under kUnitLabelKey is refreshed with the current letter and becomes
  // the one the device monitor writes to.
  if (auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(page), kUnitLabelKey))) {
    gtk_label_set_text(GTK_LABEL(label), UnitLabelText(session_->Letter(), UnitLabel::kPage).c_str());
    SetUnitLabel(label);
  }
}

void Keltra::ShowCurrentPage() {
  if (current_ != nullptr) gtk_widget_show_all(current_);
}

void Keltra::HideCurrentPage() {
  if (current_ != nullptr) gtk_widget_hide(current_);
}

void Keltra::StartMonitor() {
  monitor_ = std::make_unique<appcore::DeviceMonitor>(*session_, [this](const appcore::DeviceChangeOutcome& outcome) {
    if (outcome.disconnected) {
      MyPrintLogA(1, "DeviceRemoveDetectThread", " IsSecurityDevRemoved()==true\n");
      EndProgram();
      return;
    }
    // A found disk rewrites the current unit label in its kFound form, e.g. " Remove Disk:(E:)".
    if (outcome.search.result == appcore::SearchResult::kFound && unitLabel_ != nullptr) {
      gtk_label_set_text(GTK_LABEL(unitLabel_), UnitLabelText(outcome.search.letter, UnitLabel::kFound).c_str());
    }
  });
  monitor_->Start();
}

void Keltra::Run() {
  MyPrintLogA(1, "InitInstance", "START %s %d\n", __FILE__, __LINE__);
  lang::SelectStartupLanguage();
  port_->OnStatus([this](int text) {
    // statusLabel_ is null once its window is gone, because Track clears it.
    if (statusLabel_ != nullptr) gtk_label_set_text(GTK_LABEL(statusLabel_), UiText(text).c_str());
    OnProgressStatus(text);
  });
  // Device monitoring rests until the first search has ended.
  session_->checkDevStatus = true;

  const bool accepted = appcore::AgreementAccepted(session_->Policy(), Places(), ini_);
  main_ = SetKeltraDlg(*this);
  // The main window's destroy ends the loop; clearing main_ here keeps EndProgram from destroying
  // it twice.
  g_signal_connect(main_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<Keltra*>(self)->main_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  // A program whose agreement was accepted already opens on the login page; the main window is
  // still built, because destroying it is what ends the program.
  if (accepted) {
    pinVerified = false;
    SetCurrentPage(OnInitDialogLogin(*this));
  } else {
    SetCurrentPage(main_);
  }
  // The timer and the monitor start only after the pages exist, so their callbacks find the labels
  // set above.
  port_->StartTimer();
  StartMonitor();
  OnInitDialogEnumDevState(*this);
  gtk_main();
  MyPrintLogA(1, "InitInstance", "END\n");
}

}  // namespace keltra
