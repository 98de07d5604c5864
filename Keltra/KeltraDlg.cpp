// The main window: the end-user agreement, shown until it has been accepted once. Destroying it
// ends the program.
#include <memory>

#include "GtkPort.h"
#include "Keltra.h"
#include "Language/Language.h"
#include "Log/MyLog.h"
#include "PageFrame.h"

namespace keltra {

namespace {

// State shared by the agreement window's signal handlers. The window owns it through the
// "agreement" data key, so it is deleted when the window is destroyed, and the handlers get a raw
// pointer to it.
struct AgreementWindow {
  Keltra* app = nullptr;
  std::unique_ptr<appcore::AgreementPage> page;
  GtkWidget* window = nullptr;
  GtkWidget* text = nullptr;
  GtkWidget* next = nullptr;
  GtkWidget* close = nullptr;
};

// Text that is not UTF-8 is converted as ISO-8859-1 with "?" for unconvertible bytes; a failed
// conversion shows an empty text.
void ShowAgreementText(AgreementWindow& w) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w.text));
  const std::string& text = w.page->Text();
  // The file is taken as UTF-8; anything else is shown with its invalid bytes replaced.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gtk_text_buffer_set_text(buffer, text.data(), static_cast<gint>(text.size()));
  } else {
    gchar* valid = g_convert_with_fallback(text.data(), static_cast<gssize>(text.size()), "UTF-8", "ISO-8859-1", "?",
                                           nullptr, nullptr, nullptr);
    gtk_text_buffer_set_text(buffer, valid != nullptr ? valid : "", -1);
    g_free(valid);
  }
}

// Each toggle is passed to the page, so the page's checked state flips with every click.
void OnToggled(GtkToggleButton*, gpointer data) { static_cast<AgreementWindow*>(data)->page->ClickCheckBox(); }

void OnLanguageChanged(GtkComboBox* combo, gpointer data) {
  auto* w = static_cast<AgreementWindow*>(data);
  const gint active = gtk_combo_box_get_active(combo);
  // An index of -1 means nothing is selected. The text is redrawn only when ChooseLanguage returns
  // true.
  if (active >= 0 && w->page->ChooseLanguage(static_cast<size_t>(active))) ShowAgreementText(*w);
}

// "Next" (OnBnClickedButtonFpMgt).
void OnNext(GtkButton*, gpointer data) {
  auto* w = static_cast<AgreementWindow*>(data);
  // The box decides, as the user sees it.
  const bool active = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(g_object_get_data(G_OBJECT(w->window), "accept")));
  // If the page's checked state has drifted from the box, one more ClickCheckBox brings it back in
  // line before Next decides.
  if (active != w->page->Checked()) w->page->ClickCheckBox();
  // With kStay the user stays on the agreement.
  if (w->page->Next() == appcore::AgreementNext::kStay) return;
  Keltra& app = *w->app;
  app.pinVerified = false;
  // Hidden, not destroyed, because destroying this window ends the program.
  gtk_widget_hide(w->window);
  app.SetCurrentPage(OnInitDialogLogin(app));
  app.ShowCurrentPage();
}

void OnClose(GtkButton*, gpointer data) { static_cast<AgreementWindow*>(data)->app->EndProgram(); }

}  // namespace

GtkWidget* SetKeltraDlg(Keltra& app) {
  auto w = std::make_unique<AgreementWindow>();
  w->app = &app;
  w->page = std::make_unique<appcore::AgreementPage>(app.Session(), app.Places(), app.Ini());

  GtkWidget* fixed = nullptr;
  w->window = NewPageWindow(app, "Zarnet window", "main", &fixed);
  AddHeader(fixed);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_size_request(scrolled, 640, 200);
  w->text = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(w->text), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(w->text), GTK_WRAP_WORD);
  gtk_widget_set_size_request(w->text, 600, 180);
  gtk_container_add(GTK_CONTAINER(scrolled), w->text);
  gtk_fixed_put(GTK_FIXED(fixed), scrolled, 120, 120);
  ShowAgreementText(*w);

  GtkWidget* accept = gtk_check_button_new_with_label("I accept the aggrement");
  gtk_widget_set_size_request(accept, -1, 20);  // 150 wide cuts the caption; it takes its own width
  gtk_fixed_put(GTK_FIXED(fixed), accept, 120, 330);
  // Stored on the window so that OnNext can read the box from the window alone.
  g_object_set_data(G_OBJECT(w->window), "accept", accept);
  g_signal_connect(accept, "toggled", G_CALLBACK(OnToggled), w.get());

  GtkWidget* combo = gtk_combo_box_new_text();
  for (const std::string_view name : appcore::kAgreementLanguages) {
    gtk_combo_box_append_text(GTK_COMBO_BOX(combo), std::string(name).c_str());
  }
  // The first language is selected before "changed" is connected, so building the window does not
  // trigger OnLanguageChanged.
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
  gtk_fixed_put(GTK_FIXED(fixed), combo, 620, 325);
  g_signal_connect(combo, "changed", G_CALLBACK(OnLanguageChanged), w.get());

  w->next = PictureButton(app, ButtonText(0), kFaceNormal, 120, 40);
  w->close = PictureButton(app, ButtonText(1), kFaceNormal, 120, 40);
  gtk_fixed_put(GTK_FIXED(fixed), w->next, 500, 400);
  gtk_fixed_put(GTK_FIXED(fixed), w->close, 640, 400);
  g_signal_connect(w->next, "clicked", G_CALLBACK(OnNext), w.get());
  g_signal_connect(w->close, "clicked", G_CALLBACK(OnClose), w.get());

  GtkWidget* status = gtk_label_new("");
  gtk_widget_set_size_request(status, 400, 20);
  gtk_misc_set_alignment(GTK_MISC(status), 0.0f, 0.5f);
  gtk_fixed_put(GTK_FIXED(fixed), status, 120, 450);
  // The label is tracked, so StatusLabel() becomes null when this window is destroyed.
  app.SetStatusLabel(status);
  AddBottomRow(app, fixed);

  AgreementWindow* raw = w.get();
  AttachLanguageMenu(w->window, [raw] {
    SetButtonCaption(raw->next, ButtonText(0));
    SetButtonCaption(raw->close, ButtonText(1));
    // Hiding and showing the window again makes it redraw with the new captions.
    gtk_widget_hide(raw->window);
    gtk_widget_show_all(raw->window);
  });
  g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<AgreementWindow*>(data)->app->EndProgram();
                     // Returning TRUE stops GTK's default destroy; EndProgram does the destroying,
                     // through main_, when this is the main window.
                     return TRUE;
                   }),
                   w.get());
  GtkWidget* window = w->window;
  // From here the window owns the state; the deleter runs when the window is destroyed.
  g_object_set_data_full(G_OBJECT(window), "agreement", w.release(),
                         [](gpointer data) { delete static_cast<AgreementWindow*>(data); });
  return window;
}

}  // namespace keltra
