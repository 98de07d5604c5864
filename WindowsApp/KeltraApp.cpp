/*
 * Runs the program. InitInstance sets up GDI+, the port and the session, opens the device-access
 * library with a startup log, and then either ends after RunFromTemp or runs the hidden main
 * window modally. Workers started by pages are kept in one vector under a mutex. Every way out
 * resets the monitor first and then joins them. ExitInstance frees the rest, and wWinMain calls
 * the two in that order.
 */
#include "KeltraApp.h"

#include <commctrl.h>

#include "Ardeno_USB_APP_API.h"
#include "Clock/Clock.h"
#include "Device/DeviceMonitor.h"
#include "Flows/RunFromTemp.h"
#include "Language/Language.h"
#include "KeltraDlg.h"
#include "Lock/DiskClaim.h"
#include "Log/MyLog.h"
#include "Policy/Policy.h"

namespace tessaran {

Font MakeFont(const wchar_t* face, int height, int weight, BYTE charset) {
  return Font(CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face));
}

Font MakePointFont(const wchar_t* face, int tenths, int weight, BYTE charset) {
  HDC screen = GetDC(nullptr);
  // Converts tenths of a point to a logical height: tenths × dpi / 720, negated so GDI matches the
  // character height. For example, 150 tenths at 96 dpi gives -20.
  const int height = -MulDiv(tenths, GetDeviceCaps(screen, LOGPIXELSY), 720);
  ReleaseDC(nullptr, screen);
  return MakeFont(face, height, weight, charset);
}

CKeltraApp::CKeltraApp() = default;

CKeltraApp::~CKeltraApp() {
  monitor.reset();
  JoinWorkers();
  claim.reset();
}

appcore::AgreementPlaces CKeltraApp::Places() const { return appcore::WindowsAgreementPlaces(); }

// The thread starts at once; it is stored only so that JoinWorkers can join it.
void CKeltraApp::StartWorker(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(workersMutex_);
  workers_.emplace_back(std::move(work));
}

void CKeltraApp::JoinWorkers() {
  // A worker may start another one while it ends: join until none is left.
  for (;;) {
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(workersMutex_);
      // The threads are swapped out under the lock and joined outside it. A worker that calls
      // StartWorker while ending therefore never waits on a mutex held by the joiner, and its new
      // thread is picked up on the next pass.
      workers.swap(workers_);
    }
    if (workers.empty()) return;
    for (std::thread& worker : workers) {
      if (worker.joinable()) worker.join();
    }
  }
}

void CKeltraApp::LoadPictures() {
  LoadPngResource(159, background_);
  LoadPngResource(216, small_);
}

void CKeltraApp::MakeFonts() {
  titleFont_ = MakeFont(L"微软雅黑", 30, 50);
  pageFont_ = MakeFont(L"微软雅黑", 20, 50);
}

int CKeltraApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  gdiplus_ = std::make_unique<GdiplusSession>();

  port_ = std::make_unique<WinPort>();
  session_ = std::make_unique<appcore::AppSession>(*port_, appcore::WindowsProgramPolicy());

  appcore::RunFromTempSetup setup = appcore::SystemRunFromTempSetup();
  std::filesystem::path tmp;
  appcore::CreateTmpPath(setup.tempFolder, tmp);
  const std::filesystem::path log = appcore::StartupLogFile(tmp, setup.exeFolder);
  // An empty log path is passed as null.
  InitArdenoUsbAppW_ArdenoAPI(log.empty() ? nullptr : log.c_str(), 1, 1);
  MyPrintLogA(1, "CKeltraApp::InitInstance", "START\n");

  const appcore::StartupOutcome start = appcore::RunFromTemp(*port_, setup);
  if (start.next == appcore::StartupOutcome::Next::kMainWindow) {
    lang::SelectStartupLanguage();
    CKeltraDlg dlg(*this);
    // main_ points at a stack object, so it is cleared only after DoModal has returned and the
    // workers are joined.
    main_ = &dlg;
    dlg.DoModal(nullptr);
    monitor.reset();
    JoinWorkers();
    main_ = nullptr;
    UnInitArdenoUsbApp_ArdenoAPI();
  }
  return 0;
}

void CKeltraApp::ExitInstance() {
  monitor.reset();
  JoinWorkers();
  claim.reset();
  background_.reset();
  small_.reset();
  port_.reset();
  gdiplus_.reset();
  UnInitArdenoUsbApp_ArdenoAPI();
}

}  // namespace tessaran

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The system tests shorten the program's waits (ZARNET_TIME_SCALE), as for the other programs.
  plat::UseTestTimeScale();
  tessaran::CKeltraApp app;
  const int code = app.InitInstance();
  app.ExitInstance();
  return code;
}
