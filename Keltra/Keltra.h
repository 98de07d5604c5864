// The GTK program: what its pages share for the life of the process, in one object.
//
// The pages (one top-level window each, built afresh when opened and destroyed when left) draw,
// take the user's input and hand every decision to AppCore. Device and module work runs on worker
// threads started through StartWorker(); a worker never touches a widget: it posts to the UI
// thread through the port (GtkPort::Post) and shows messages through it (deferred to the 100 ms
// timer and waited for).
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Agreement/Settings.h"
#include "Core/Session.h"
#include "Fingerprint/SlotList.h"
#include "Flows/Agreement.h"

namespace plat {
class DiskClaim;
}
namespace appcore {
class DeviceMonitor;
}

namespace keltra {

class GtkPort;

// Where the program finds its pictures and texts and keeps its files.
struct Folders {
  std::filesystem::path resources;  // TessaranBK.png, res/..., the agreement texts
  std::filesystem::path state;      // Zarnet.LOG
  std::filesystem::path config;     // setting.ini
};

class Keltra {
 public:
  explicit Keltra(Folders folders);
  ~Keltra();
  Keltra(const Keltra&) = delete;
  Keltra& operator=(const Keltra&) = delete;

  // The start sequence and the main loop; returns when the program ends.
  void Run();

  const Folders& Dirs() const { return folders_; }
  // "<resource folder>/<relative>".
  std::string Resource(const std::string& relative) const;
  appcore::AppSession& Session() { return *session_; }
  GtkPort& Port() { return *port_; }
  appcore::AgreementPlaces Places() const;
  appcore::IniKeyStore& Ini() { return ini_; }

  // Runs `work` on a worker thread; the program joins it before it ends.
  void StartWorker(std::function<void()> work);

  // An interrupt or a termination request: open message boxes close with Cancel, workers that wait
  // for an answer get Cancel, and the main loop ends.
  void Interrupt();

  // Ends the program: destroys the main window, which ends the main loop (the removal message,
  // a failed search, a declined set-up question, "Close").
  void EndProgram();

  // The page that is meant to be visible (CurShowWindow). Hidden while another window (the search
  // window, the enrollment window, the "Enum Dev" window) stands in front of it.
  GtkWidget* CurrentPage() const { return current_; }
  // The page's unit label (if it has one) becomes the label that follows the disk.
  void SetCurrentPage(GtkWidget* page);
  void ShowCurrentPage();
  void HideCurrentPage();

  // The main (agreement) window: destroying it ends the program.
  GtkWidget* MainWindow() const { return main_; }
  void SetMainWindow(GtkWidget* window) { main_ = window; }

  // The unit label of the page being built; the device side writes " Remove Disk:(X:)" there.
  void SetUnitLabel(GtkWidget* label) { Track(unitLabel_, label); }
  GtkWidget* UnitLabel() const { return unitLabel_; }
  // The status label of the main window (texts 4 and 5 of the device side).
  void SetStatusLabel(GtkWidget* label) { Track(statusLabel_, label); }
  GtkWidget* StatusLabel() const { return statusLabel_; }

  // The login has been left towards the fingerprint page (its "Close" then leaves the program
  // running), and the module accepted the typed password.
  bool okLoginFlag = false;
  bool pinVerified = false;
  // The fingerprint list read by the login, kept for the fingerprint page.
  appcore::SlotList slots;
  // The disk claim of the search, held until the program ends.
  std::unique_ptr<plat::DiskClaim> claim;

 private:
  void StartMonitor();
  // Remembers `widget` in `slot` until the widget is destroyed.
  static void Track(GtkWidget*& slot, GtkWidget* widget);

  Folders folders_;
  std::unique_ptr<GtkPort> port_;
  std::unique_ptr<appcore::AppSession> session_;
  appcore::PlainIniFile ini_;
  std::unique_ptr<appcore::DeviceMonitor> monitor_;
  GtkWidget* main_ = nullptr;
  GtkWidget* current_ = nullptr;
  GtkWidget* unitLabel_ = nullptr;
  GtkWidget* statusLabel_ = nullptr;
  std::mutex workersMutex_;
  std::vector<std::thread> workers_;
  friend class KeltraStart;
};

// The pages, one per file. Each opens its window and returns it.
GtkWidget* SetKeltraDlg(Keltra& app);             // KeltraDlg.cpp: the main (agreement) window
void OnInitDialogEnumDevState(Keltra& app);       // DlgEnumDevState.cpp: search window + set-up
GtkWidget* OnInitDialogLogin(Keltra& app);        // DlgLogin.cpp
GtkWidget* OnInitDialogSetPWD(Keltra& app, GtkWidget* fingerprintPage);  // DlgSetPWD.cpp
GtkWidget* OnInitDialogFPMGTDlg(Keltra& app);     // DlgFPMGTDlg.cpp

}  // namespace keltra
