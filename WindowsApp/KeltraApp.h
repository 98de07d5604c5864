// The Windows program: the application object and what its pages share for the life of the
// process.
//
// Started from anywhere but "<temporary folder>\ZARNET_TMP", the program copies itself there from
// the disk's CD-ROM unit, starts the copy and ends. The copy opens the hidden main window
// (CKeltraDlg), whose start finds the disk, sets it up and runs the first page; when that page
// closes the program ends. Pages are modal dialogs on the user-interface thread; device and module
// work that the pages hand off runs on workers started through StartWorker(), which the program
// joins before it ends. Every decision is AppCore's, with the Windows program's policy.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Agreement/Settings.h"
#include "Core/Session.h"
#include "Flows/Agreement.h"
#include "Fingerprint/SlotList.h"
#include "PngResource.h"
#include "WinPort.h"

namespace appcore {
class DeviceMonitor;
}
namespace plat {
class DiskClaim;
}

namespace tessaran {

class CKeltraDlg;

// A GDI font, deleted with its holder.
struct FontDeleter {
  void operator()(HFONT font) const {
    if (font != nullptr) DeleteObject(font);
  }
};
using Font = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;
// CreateFontW with the face, height (logical units), weight and character set.
Font MakeFont(const wchar_t* face, int height, int weight, BYTE charset = GB2312_CHARSET);
// A font of `tenths` tenths of a point (CreatePointFont).
Font MakePointFont(const wchar_t* face, int tenths, int weight = FW_NORMAL, BYTE charset = DEFAULT_CHARSET);

class CKeltraApp {
 public:
  CKeltraApp();
  ~CKeltraApp();
  CKeltraApp(const CKeltraApp&) = delete;
  CKeltraApp& operator=(const CKeltraApp&) = delete;

  // The whole run: the start from the CD-ROM unit or the main window. Always 0.
  int InitInstance();
  // GDI+ shut down, the device-access library released.
  void ExitInstance();

  appcore::AppSession& Session() { return *session_; }
  WinPort& Port() { return *port_; }
  appcore::IniKeyStore& Ini() { return ini_; }
  appcore::AgreementPlaces Places() const;
  CKeltraDlg* MainWindow() const { return main_; }

  // The main window's pictures lent to the pages: the background (159) and the small picture
  // (216); null when missing.
  Gdiplus::Bitmap* Background() const { return background_.get(); }
  Gdiplus::Bitmap* SmallPicture() const { return small_.get(); }
  // The page fonts of the main window: "微软雅黑", heights 30 (titles) and 20.
  HFONT TitleFont() const { return titleFont_.get(); }
  HFONT PageFont() const { return pageFont_.get(); }

  // Runs `work` on a worker thread; the program joins it before it ends.
  void StartWorker(std::function<void()> work);
  void JoinWorkers();

  // The password check of the login page left the module's verification in place.
  bool pinVerified = false;
  // The fingerprint list the login page read, for the fingerprint page.
  appcore::SlotList slots;
  // The disk claim of the search, held until the program ends.
  std::unique_ptr<plat::DiskClaim> claim;
  // Device monitoring, while the main window runs.
  std::unique_ptr<appcore::DeviceMonitor> monitor;

 private:
  friend class CKeltraDlg;
  void LoadPictures();
  void MakeFonts();

  std::unique_ptr<GdiplusSession> gdiplus_;
  std::unique_ptr<WinPort> port_;
  std::unique_ptr<appcore::AppSession> session_;
  appcore::PlainIniFile ini_;
  CKeltraDlg* main_ = nullptr;
  std::unique_ptr<Gdiplus::Bitmap> background_;
  std::unique_ptr<Gdiplus::Bitmap> small_;
  Font titleFont_;
  Font pageFont_;
  std::mutex workersMutex_;
  std::vector<std::thread> workers_;
};

}  // namespace tessaran
