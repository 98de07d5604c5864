// The login window: the administrator password, checked on a worker; a locked secure unit is
// opened meanwhile behind the small "Enum Dev" window; then the fingerprint page. The
// forget-password link leads to the factory reset.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "AES/SecureClear.h"
#include "DlgProgressTest.h"
#include "Flows/Login.h"
#include "GtkPort.h"
#include "Keltra.h"
#include "Log/MyLog.h"
#include "PageFrame.h"
#include "Ui/TextId.h"

namespace keltra {

namespace {

// The forget-password click area, in window coordinates (inclusive); the label lies under it.
constexpr int kForgetLeft = 491;
constexpr int kForgetRight = 579;
constexpr int kForgetTop = 251;
constexpr int kForgetBottom = 269;
constexpr int kPasswordChars = 16;
constexpr int kTextForgetLink = 0;  // "Forget password"

struct LoginWindow {
  Keltra* app = nullptr;
  GtkWidget* window = nullptr;  // cleared when the window goes
  GtkWidget* prompt = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* forget = nullptr;
  GtkWidget* next = nullptr;
  GtkWidget* close = nullptr;
  GtkWidget* enumDev = nullptr;  // the "Enum Dev" window while the disk comes back
  // A login or a reset runs: both buttons are hidden and the window takes no new request.
  bool busy = false;
};
using LoginPtr = std::shared_ptr<LoginWindow>;

void SetBusy(LoginWindow& w, bool busy) {
  w.busy = busy;
  if (w.window == nullptr) return;
  if (busy) {
    gtk_widget_hide(w.next);
    gtk_widget_hide(w.close);
  } else {
    gtk_widget_show(w.next);
    gtk_widget_show(w.close);
  }
}

// The small window that stands in for the login window while the disk comes back.
void OpenEnumDev(LoginWindow& w) {
  if (w.window == nullptr || w.enumDev != nullptr) return;
  w.enumDev = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.enumDev), "Enum Dev");
  NameWindow(w.enumDev, "enumdev");
  gtk_window_set_default_size(GTK_WINDOW(w.enumDev), 300, 150);
  gtk_window_set_position(GTK_WINDOW(w.enumDev), GTK_WIN_POS_CENTER);
  gtk_window_set_deletable(GTK_WINDOW(w.enumDev), FALSE);
  g_signal_connect(w.enumDev, "delete-event", G_CALLBACK(gtk_true), nullptr);
  gtk_container_add(GTK_CONTAINER(w.enumDev), gtk_label_new((UiText(appcore::kTextConnecting) + "...").c_str()));
  gtk_widget_show_all(w.enumDev);
  gtk_widget_hide(w.window);
}

void CloseEnumDev(LoginWindow& w) {
  if (w.enumDev == nullptr) return;
  gtk_widget_destroy(w.enumDev);
  w.enumDev = nullptr;
}

// OnOKLogin: the login is left towards the fingerprint page, and the login window goes.
void OnOKLogin(LoginWindow& w) {
  Keltra& app = *w.app;
  app.okLoginFlag = true;
  GtkWidget* window = w.window;
  gtk_widget_hide(window);
  if (app.pinVerified) {
    app.SetCurrentPage(OnInitDialogFPMGTDlg(app));
    app.ShowCurrentPage();
  }
  gtk_widget_destroy(window);
}

// The check's end, on the UI thread (its messages have been answered).
void LoginEnded(const LoginPtr& w, const appcore::LoginOutcome& outcome, const appcore::SlotList& slots) {
  CloseEnumDev(*w);
  if (w->window == nullptr) return;
  Keltra& app = *w->app;
  switch (outcome.result) {
    case appcore::LoginResult::kLoggedIn:
      app.pinVerified = true;
      app.slots = slots;
      OnOKLogin(*w);
      return;
    case appcore::LoginResult::kWrongPassword:
    case appcore::LoginResult::kLockedOut:
      app.pinVerified = false;
      break;
    case appcore::LoginResult::kFailed:
      break;
  }
  gtk_widget_show(w->window);
  SetBusy(*w, false);
  gtk_widget_grab_focus(w->entry);
}

// OnBnClickedButtonConfirm: "Next" or Return in the password entry.
void OnConfirm(const LoginPtr& w) {
  if (w->busy || w->window == nullptr) return;
  Keltra& app = *w->app;
  MyPrintLogA(1, "OnBnClickedButtonConfirm", "START\n");
  // The UTF-8 text as typed; the length rule is the flow's.
  auto typed = std::make_shared<std::string>(gtk_entry_get_text(GTK_ENTRY(w->entry)));
  SetBusy(*w, true);
  app.StartWorker([w, typed, &app] {
    const appcore::LoginOutcome outcome = appcore::CheckPassword(
        app.Session(), *typed, [w, &app] { app.Port().Post([w] { OpenEnumDev(*w); }); });
    SecureClear(typed->data(), typed->size());
    appcore::SlotList slots;
    if (outcome.result == appcore::LoginResult::kLoggedIn) slots = appcore::SlotList(appcore::ShowFpList(app.Session()).packet);
    app.Port().Post([w, outcome, slots] { LoginEnded(w, outcome, slots); });
  });
}

// OnStnClickedStaticForgetPwd: text 91, then the factory reset behind the progress window.
void OnForgetPassword(const LoginPtr& w) {
  if (w->busy || w->window == nullptr) return;
  Keltra& app = *w->app;
  SetBusy(*w, true);
  const appcore::ForgottenPasswordOutcome asked = appcore::ForgottenPassword(app.Session());
  if (w->window == nullptr) return;
  if (!asked.confirmed || !asked.startReset) {
    SetBusy(*w, false);
    return;
  }
  FormatThread(app, w->window, [w](const appcore::ResetOutcome&) { SetBusy(*w, false); });
}

gboolean OnButtonPress(GtkWidget* window, GdkEventButton* event, gpointer data) {
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  // Only clicks on the window itself carry window coordinates.
  if (event->window != gtk_widget_get_window(window)) return FALSE;
  const int x = static_cast<int>(event->x);
  const int y = static_cast<int>(event->y);
  if (x < kForgetLeft || x > kForgetRight || y < kForgetTop || y > kForgetBottom) return FALSE;
  std::printf("format\n");
  std::fflush(stdout);
  OnForgetPassword(*static_cast<LoginPtr*>(data));
  return TRUE;
}

// "Close", or the window closed: the program ends unless the login has been left already.
void OnClose(const LoginPtr& w) {
  if (w->busy || w->window == nullptr) return;
  if (!w->app->okLoginFlag) {
    w->app->EndProgram();
    return;
  }
  gtk_widget_destroy(w->window);
}

// The texts the language menu changes at once.
void Refresh(LoginWindow& w) {
  if (w.window == nullptr) return;
  gtk_label_set_text(GTK_LABEL(w.forget), UiText(kTextForgetLink).c_str());
  gtk_label_set_text(GTK_LABEL(w.prompt), ButtonText(appcore::kButtonInputPassword).c_str());
  SetButtonCaption(w.next, ButtonText(appcore::kButtonNext));
  SetButtonCaption(w.close, ButtonText(appcore::kButtonClose));
  gtk_widget_hide(w.window);
  gtk_widget_show_all(w.window);
  SetBusy(w, w.busy);
}

// Connects `handler(LoginPtr)` to a signal of `instance`; the connection holds its own reference.
template <typename Signature>
void Connect(gpointer instance, const char* signal, Signature* handler, const LoginPtr& w) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new LoginPtr(w),
                        [](gpointer data, GClosure*) { delete static_cast<LoginPtr*>(data); }, GConnectFlags(0));
}

}  // namespace

GtkWidget* OnInitDialogLogin(Keltra& app) {
  MyPrintLogA(1, "OnInitDialogLogin", "START\n");
  auto w = std::make_shared<LoginWindow>();
  w->app = &app;
  GtkWidget* fixed = nullptr;
  w->window = NewPageWindow(app, "Login", "login", &fixed);
  AddHeader(fixed);

  w->prompt = gtk_label_new(ButtonText(appcore::kButtonInputPassword).c_str());
  gtk_widget_set_size_request(w->prompt, 280, 80);
  gtk_fixed_put(GTK_FIXED(fixed), w->prompt, 300, 125);

  w->entry = gtk_entry_new();
  gtk_entry_set_max_length(GTK_ENTRY(w->entry), kPasswordChars);
  gtk_entry_set_visibility(GTK_ENTRY(w->entry), FALSE);
  gtk_entry_set_overwrite_mode(GTK_ENTRY(w->entry), TRUE);
  gtk_widget_set_size_request(w->entry, 260, 28);
  gtk_fixed_put(GTK_FIXED(fixed), w->entry, 310, 212);

  // The label is centred under the click area, which lies wholly over it.
  w->forget = gtk_label_new(UiText(kTextForgetLink).c_str());
  gtk_widget_set_size_request(w->forget, 150, 20);
  GdkColor blue = {0, 0, 0, 0xFFFF};
  gtk_widget_modify_fg(w->forget, GTK_STATE_NORMAL, &blue);
  gtk_fixed_put(GTK_FIXED(fixed), w->forget, (kForgetLeft + kForgetRight) / 2 - 75, 250);

  w->next = PictureButton(app, ButtonText(appcore::kButtonNext), kFaceNormal, 120, 40);
  w->close = PictureButton(app, ButtonText(appcore::kButtonClose), kFaceNormal, 120, 40);
  gtk_fixed_put(GTK_FIXED(fixed), w->next, 500, 400);
  gtk_fixed_put(GTK_FIXED(fixed), w->close, 640, 400);
  AddBottomRow(app, fixed);

  Connect(w->next, "clicked", +[](GtkButton*, gpointer d) { OnConfirm(*static_cast<LoginPtr*>(d)); }, w);
  Connect(w->entry, "activate", +[](GtkEntry*, gpointer d) { OnConfirm(*static_cast<LoginPtr*>(d)); }, w);
  Connect(w->close, "clicked", +[](GtkButton*, gpointer d) { OnClose(*static_cast<LoginPtr*>(d)); }, w);
  Connect(w->window, "delete-event", +[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
    OnClose(*static_cast<LoginPtr*>(d));
    return TRUE;
  }, w);
  gtk_widget_add_events(w->window, GDK_BUTTON_PRESS_MASK);
  Connect(w->window, "button-press-event", &OnButtonPress, w);
  Connect(w->window, "destroy", +[](GtkWidget*, gpointer d) {
    LoginWindow& gone = **static_cast<LoginPtr*>(d);
    gone.window = nullptr;
    CloseEnumDev(gone);
  }, w);
  LoginWindow* raw = w.get();
  AttachLanguageMenu(w->window, [raw] { Refresh(*raw); });

  gtk_widget_grab_focus(w->entry);
  return w->window;
}

}  // namespace keltra
