// The change-password window, opened from the fingerprint page, which it hides while it is open:
// the old password, the new one and its confirmation, changed on a worker.
#include <array>
#include <memory>
#include <string>

#include "AES/SecureClear.h"
#include "Flows/PasswordChange.h"
#include "GtkPort.h"
#include "Keltra.h"
#include "Log/MyLog.h"
#include "PageFrame.h"
#include "Ui/TextId.h"

namespace keltra {

namespace {

constexpr int kTextTitle = 2;        // "Password management"
constexpr int kTextFirstField = 136;  // "Old Password:", "New Password:", "Confirm Password:"
constexpr int kPasswordChars = 16;

// Every signal connection and worker closure holds a shared pointer to this struct, so it outlives
// the window; a null `window` marks the window as gone.
struct SetPwdWindow {
  Keltra* app = nullptr;
  GtkWidget* window = nullptr;  // cleared when the window goes
  GtkWidget* page = nullptr;    // the fingerprint page (a weak pointer: cleared when it goes)
  GtkWidget* intro = nullptr;
  std::array<GtkWidget*, 3> entries{};  // old, new, confirmation
  GtkWidget* next = nullptr;
  GtkWidget* close = nullptr;
  bool busy = false;  // a change runs
};
using SetPwdPtr = std::shared_ptr<SetPwdWindow>;

// The buttons are greyed out rather than hidden. `busy` is set even when the window is already
// gone.
void SetBusy(SetPwdWindow& w, bool busy) {
  w.busy = busy;
  if (w.window == nullptr) return;
  gtk_widget_set_sensitive(w.next, !busy);
  gtk_widget_set_sensitive(w.close, !busy);
}

// Back to the fingerprint page.
void Leave(SetPwdWindow& w) {
  // Does nothing once the window is gone. The fingerprint page becomes current again before this
  // window is destroyed, and only if its weak pointer has not been cleared.
  if (w.window == nullptr) return;
  if (w.page != nullptr) {
    w.app->SetCurrentPage(w.page);
    gtk_widget_show(w.page);
  }
  gtk_widget_destroy(w.window);
}

// OnBnClickedButtonConfirmSetPWD: "Next" or Return in any field.
void OnConfirm(const SetPwdPtr& w) {
  // The busy guard stops a second change while a worker runs; Return in any of the three entries
  // comes here too.
  if (w->busy || w->window == nullptr) return;
  Keltra& app = *w->app;
  MyPrintLogA(1, "OnBnClickedButtonConfirmSetPWD", "START\n");
  // The texts are copied on the UI thread, where the entries may be read. The shared pointer keeps
  // the copies alive for the worker.
  auto typed = std::make_shared<std::array<std::string, 3>>();
  for (size_t i = 0; i < typed->size(); ++i) (*typed)[i] = gtk_entry_get_text(GTK_ENTRY(w->entries[i]));
  SetBusy(*w, true);
  app.StartWorker([w, typed, &app] {
    const appcore::PasswordChangeOutcome outcome =
        appcore::ChangePassword(app.Session(), (*typed)[0], (*typed)[1], (*typed)[2]);
    // Only the worker's copies are wiped, after the change has used them.
    for (std::string& text : *typed) SecureClear(text.data(), text.size());
    // `busy` is cleared whatever the result; on any result but kChanged the window stays open with
    // the entries as typed.
    app.Port().Post([w, outcome] {
      SetBusy(*w, false);
      if (outcome.result == appcore::PasswordChangeResult::kChanged) Leave(*w);
    });
  });
}

template <typename Signature>
void Connect(gpointer instance, const char* signal, Signature* handler, const SetPwdPtr& w) {
  // Each connection owns its own new shared pointer, deleted by the destroy notify when the
  // connection goes, so the struct lives while any handler can fire.
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new SetPwdPtr(w),
                        [](gpointer data, GClosure*) { delete static_cast<SetPwdPtr*>(data); }, GConnectFlags(0));
}

}  // namespace

GtkWidget* OnInitDialogSetPWD(Keltra& app, GtkWidget* fingerprintPage) {
  MyPrintLogA(1, "OnInitDialogSetPWD", "START\n");
  auto w = std::make_shared<SetPwdWindow>();
  w->app = &app;
  w->page = fingerprintPage;
  // GObject sets `w->page` to null when the page is finalized, so Leave never shows a page that no
  // longer exists.
  if (w->page != nullptr) g_object_add_weak_pointer(G_OBJECT(w->page), reinterpret_cast<gpointer*>(&w->page));

  GtkWidget* fixed = nullptr;
  w->window = NewPageWindow(app, UiText(kTextTitle).c_str(), "setpwd", &fixed);
  AddHeader(fixed);

  // The introduction depends on the disk's reset-password flag, read on a worker.
  w->intro = NewLabel("", 640);
  gtk_misc_set_alignment(GTK_MISC(w->intro), 0.0f, 0.0f);
  gtk_fixed_put(GTK_FIXED(fixed), w->intro, 120, 120);

  for (size_t i = 0; i < w->entries.size(); ++i) {
    // Rows at y = 220, 265 and 310 for the old, new and confirmation fields.
    const int y = 220 + 45 * static_cast<int>(i);
    GtkWidget* label = gtk_label_new(UiText(kTextFirstField + static_cast<int>(i)).c_str());
    gtk_misc_set_alignment(GTK_MISC(label), 1.0f, 0.5f);
    gtk_widget_set_size_request(label, 200, 28);
    gtk_fixed_put(GTK_FIXED(fixed), label, 150, y);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(entry), kPasswordChars);
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_widget_set_size_request(entry, 260, 28);
    gtk_fixed_put(GTK_FIXED(fixed), entry, 360, y);
    w->entries[i] = entry;
    // Return in each field confirms, like "Next".
    Connect(entry, "activate", +[](GtkEntry*, gpointer d) { OnConfirm(*static_cast<SetPwdPtr*>(d)); }, w);
  }

  w->next = PictureButton(app, ButtonText(appcore::kButtonNext), kFaceNormal, 120, 40);
  w->close = PictureButton(app, ButtonText(appcore::kButtonClose), kFaceNormal, 120, 40);
  gtk_fixed_put(GTK_FIXED(fixed), w->next, 500, 400);
  gtk_fixed_put(GTK_FIXED(fixed), w->close, 640, 400);
  AddBottomRow(app, fixed);

  Connect(w->next, "clicked", +[](GtkButton*, gpointer d) { OnConfirm(*static_cast<SetPwdPtr*>(d)); }, w);
  Connect(w->close, "clicked", +[](GtkButton*, gpointer d) {
    SetPwdWindow& self = **static_cast<SetPwdPtr*>(d);
    if (!self.busy) Leave(self);
  }, w);
  // Returning TRUE stops GTK from destroying the window itself; Leave destroys it unless a change
  // runs.
  Connect(w->window, "delete-event", +[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
    SetPwdWindow& self = **static_cast<SetPwdPtr*>(d);
    if (!self.busy) Leave(self);
    return TRUE;
  }, w);
  Connect(w->window, "destroy", +[](GtkWidget*, gpointer d) {
    SetPwdWindow& gone = **static_cast<SetPwdPtr*>(d);
    gone.window = nullptr;
    // The weak pointer is removed when the window goes, so GObject has no pointer into the struct
    // once the page is finalized.
    if (gone.page != nullptr) g_object_remove_weak_pointer(G_OBJECT(gone.page), reinterpret_cast<gpointer*>(&gone.page));
    gone.page = nullptr;
  }, w);

  gtk_widget_grab_focus(w->entries[0]);
  // The page is hidden and this window becomes the current page before it is shown.
  if (w->page != nullptr) gtk_widget_hide(w->page);
  app.SetCurrentPage(w->window);
  gtk_widget_show_all(w->window);

  // The intro text is read on a worker; the label is set only if the window still exists when the
  // answer arrives.
  app.StartWorker([w, &app] {
    const int intro = appcore::PasswordIntroText(app.Session());
    app.Port().Post([w, intro] {
      if (w->window != nullptr) gtk_label_set_text(GTK_LABEL(w->intro), UiText(intro).c_str());
    });
  });
  return w->window;
}

}  // namespace keltra
