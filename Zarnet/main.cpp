// zarnet: the GTK program. One instance per machine; it finds the disk, sets it up and leads the
// user through the agreement, the login and the fingerprint pages (Keltra/).
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "Ardeno_USB_APP_API.h"
#include "Clock/Clock.h"
#include "Folders.h"
#include "Keltra.h"
#include "Device/DiskClaim.h"
#include "Lock/DiskClaim.h"
#include "Log/MyLog.h"
#include "Platform.h"

namespace {

// The per-user lock that keeps a second instance from starting (held while the process lives).
std::unique_ptr<plat::DiskClaim> ClaimInstance() {
  plat::ClaimResult result = plat::ClaimResult::kFailed;
  uint32_t systemError = 0;
  std::unique_ptr<plat::DiskClaim> claim = plat::ClaimProgramInstance(appcore::kProgramInstanceKey, result, systemError);
  if (result == plat::ClaimResult::kInUse) return nullptr;
  if (result == plat::ClaimResult::kFailed) {
    // Without a lock folder the program still runs; it only cannot refuse a second instance.
    std::fprintf(stderr, "zarnet: cannot take the instance lock (system error %u)\n", systemError);
    return std::make_unique<plat::DiskClaim>();
  }
  return claim;
}

// Exit statuses of a start that cannot reach the disks, as zarnetctl has them.
constexpr int kExitBadSetting = 2;
constexpr int kExitUnreachable = 8;

// A ZARNET_EMULATOR that names no emulator, or one that does not answer, ends the start at once:
// the reason on standard error and, when there is a display, in a message box. 0 when the disks
// can be reached.
int CheckBackend(bool display) {
  const plat::BackendStatus status = plat::Current().Status();
  if (status.kind == plat::BackendStatus::kReady) return 0;
  std::fprintf(stderr, "zarnet: %s\n", status.message.c_str());
  if (display) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            status.message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "zarnet");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }
  return status.kind == plat::BackendStatus::kBadSetting ? kExitBadSetting : kExitUnreachable;
}

gboolean OnInterrupt(gpointer app) {
  std::fputs("\nInterrupted\n", stdout);
  static_cast<keltra::Keltra*>(app)->Interrupt();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // Lines reach a terminal or a log reader as they are printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool display = gtk_init_check(&argc, &argv);
  const std::unique_ptr<plat::DiskClaim> instance = ClaimInstance();
  if (instance == nullptr) {
    std::puts("Duplicate running, exit!");
    return 0;
  }
  plat::UseTestTimeScale();
  if (const int code = CheckBackend(display); code != 0) return code;
  if (!display) {
    std::fputs("zarnet: cannot open the display (is DISPLAY set?)\n", stderr);
    return 1;
  }

  const keltra::Folders folders = zarnet::FindFolders(zarnet::ReadEnvironment());
  if (folders.resources.empty()) {
    std::fputs("zarnet: the resource folder was not found (set ZARNET_RESOURCE_DIR)\n", stderr);
    return 1;
  }
  std::printf("WorkDir: %s\n", folders.resources.c_str());
  const std::string log = folders.state.empty() ? std::string() : (folders.state / "Zarnet.LOG").string();
  // The log of the previous run is deleted; commands are encrypted.
  InitArdenoUsbAppA_ArdenoAPI(log.empty() ? nullptr : log.c_str(), 1, 1);

  {
    keltra::Keltra app(folders);
    // An interrupt ends the main loop; the program then releases the event source and the disk.
    const guint interrupt = g_unix_signal_add(SIGINT, OnInterrupt, &app);
    const guint terminate = g_unix_signal_add(SIGTERM, OnInterrupt, &app);
    app.Run();
    g_source_remove(interrupt);
    g_source_remove(terminate);
  }
  UnInitArdenoUsbApp_ArdenoAPI();
  return 0;
}
