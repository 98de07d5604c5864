// The fingerprint page: the module's eight slots as pictures in two rows of four with a name field
// under each; a click selects, a double click on a name starts renaming it in place (Return
// confirms, Escape or a click elsewhere restores it); delete, add (the enrollment window), the
// change-password window and "Close", which ends the program.
//
// appcore::FingerprintPage decides; the page draws. Its module work (delete, rename) runs on a
// worker over a copy of the page, whose list comes back to the UI thread when it is done;
// meanwhile the page takes no input.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "DlgEnroll.h"
#include "Fingerprint/SlotPage.h"
#include "GtkPort.h"
#include "Keltra.h"
#include "Log/MyLog.h"
#include "PagePictures.h"
#include "PageFrame.h"
#include "Ui/TextId.h"

namespace keltra {

namespace {

constexpr int kSlots = appcore::SlotList::kSlots;
// The name fields: 88x28, centred on their picture's name strip.
constexpr int kFieldWidth = 88;
constexpr int kFieldHeight = 28;
constexpr int kFieldChars = 16;
constexpr int kTilePitch = 140;
// The table that holds the fields: four rows (a spacer, the first names, a spacer, the second
// names) by nine columns (spacers between the four name columns).
constexpr int kTableX = 10;
constexpr int kTableY = 93;
constexpr int kTableWidth = 650;
constexpr int kTableHeight = 338;
constexpr int kFirstFieldX = 36;   // 10 + (140 - 88) / 2
constexpr int kFirstFieldY = 233;  // the first row's name strip, 113 below its picture
constexpr int kSecondFieldY = 403;
// Key values of Return and Escape.
constexpr guint kKeyReturn = 0xFF0D;
constexpr guint kKeyEscape = 0xFF1B;

struct FingerprintWindow : std::enable_shared_from_this<FingerprintWindow> {
  explicit FingerprintWindow(Keltra& a) : app(a), page(a.Session(), a.slots) {}

  Keltra& app;
  appcore::FingerprintPage page;
  GtkWidget* window = nullptr;
  std::array<GtkWidget*, kSlots> fields{};
  GtkWidget* add = nullptr;
  GtkWidget* remove = nullptr;
  GtkWidget* password = nullptr;
  GtkWidget* close = nullptr;
  GtkWidget* unit = nullptr;
  Picture background;
  Picture selectedTile;  // FP1: in use and selected
  Picture freeTile;      // FP2
  Picture usedTile;      // FP3
  // The slot under rename and its name when renaming began.
  std::optional<int> renaming;
  std::string savedName;
  bool busy = false;  // a worker acts on the module for the page
};

using WindowRef = std::weak_ptr<FingerprintWindow>;

void Redraw(FingerprintWindow& w) { gtk_widget_queue_draw(w.window); }

// showFpList: every in-use slot's name in its field, nothing for a free one.
void ShowFpList(FingerprintWindow& w) {
  const appcore::SlotList& slots = w.page.Slots();
  for (int k = 0; k < kSlots; ++k) {
    const std::string name = slots.Occupied(k) ? NameForEntry(slots.Name(k)) : std::string();
    gtk_entry_set_text(GTK_ENTRY(w.fields[k]), name.c_str());
  }
  Redraw(w);
}

// The page's list has changed: the program keeps the same list.
void ListChanged(FingerprintWindow& w) { w.app.slots = w.page.Slots(); }

void ReadOnlyFields(FingerprintWindow& w) {
  for (GtkWidget* field : w.fields) gtk_editable_set_editable(GTK_EDITABLE(field), FALSE);
}

// Ends a rename without sending it; the field shows its old name again.
void CancelRename(FingerprintWindow& w) {
  if (w.renaming) gtk_entry_set_text(GTK_ENTRY(w.fields[*w.renaming]), w.savedName.c_str());
  w.renaming.reset();
  w.savedName.clear();
  ReadOnlyFields(w);
}

// Runs `work` on a worker over a copy of the page; `done` then gets the copy on the UI thread,
// whose list the page takes.
template <typename Work, typename Done>
void RunOnWorker(FingerprintWindow& w, Work work, Done done) {
  w.busy = true;
  WindowRef weak = w.shared_from_this();
  GtkPort& port = w.app.Port();
  auto copy = std::make_shared<appcore::FingerprintPage>(w.app.Session(), w.page.Slots());
  w.app.StartWorker([weak, copy, work = std::move(work), done = std::move(done), &port]() mutable {
    auto change = work(*copy);
    port.Post([weak, copy, change, done = std::move(done)] {
      const std::shared_ptr<FingerprintWindow> w = weak.lock();
      if (!w) return;
      w->busy = false;
      w->page.Slots() = copy->Slots();
      ListChanged(*w);
      done(*w, change);
    });
  });
}

// entry_callback: Return in the field under rename.
void ConfirmRename(FingerprintWindow& w) {
  appcore::SlotList& slots = w.page.Slots();
  if (const std::optional<int> selected = slots.Selected(); selected && !slots.Occupied(*selected)) {
    slots.ClearSelection();
  }
  if (!w.renaming) return;
  const int slot = *w.renaming;
  GtkWidget* field = w.fields[slot];
  gtk_editable_set_editable(GTK_EDITABLE(field), FALSE);
  std::string name = gtk_entry_get_text(GTK_ENTRY(field));
  MyPrintLogA(1, "CDlgFPMGTDlg::OnBnClickedButtonConfirmRename", "slot:%d\n", slot + 1);
  RunOnWorker(
      w, [slot, name = std::move(name)](appcore::FingerprintPage& page) { return page.Rename(slot, name); },
      [](FingerprintWindow& w, const appcore::SlotChange&) {
        w.page.Slots().ClearSelection();
        w.renaming.reset();
        w.savedName.clear();
        // A name the module did not take is not kept in the field.
        ShowFpList(w);
        gtk_widget_grab_focus(w.add);
      });
}

// deal_mouse_press: a left click on the page.
gboolean OnPagePress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto& w = *static_cast<FingerprintWindow*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  if (event->window != gtk_widget_get_window(widget)) return FALSE;
  if (w.busy) return TRUE;
  const std::optional<int> tile =
      appcore::GtkTileAt({static_cast<int>(event->x), static_cast<int>(event->y)});
  if (w.renaming) {
    if (tile == w.renaming) {
      gtk_widget_grab_focus(w.fields[*w.renaming]);
      return TRUE;
    }
    CancelRename(w);
  }
  w.page.Click(tile);
  ReadOnlyFields(w);
  gtk_widget_grab_focus(w.add);
  Redraw(w);
  return TRUE;
}

// deal_mouse_Entry_press: a click or a double click on a name field.
gboolean OnFieldPress(GtkWidget* field, GdkEventButton* event, gpointer data) {
  auto& w = *static_cast<FingerprintWindow*>(data);
  if (event->button != 1) return FALSE;
  if (w.busy) return TRUE;
  const int slot = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(field), "slot"));
  if (w.renaming == slot) return FALSE;  // the field under rename edits as usual
  appcore::SlotList& slots = w.page.Slots();
  if (event->type == GDK_2BUTTON_PRESS) {
    if (w.renaming) CancelRename(w);
    slots.Select(slot, w.app.Session().Policy());
    if (!slots.Occupied(slot)) {
      slots.ClearSelection();
      Redraw(w);
      return TRUE;
    }
    w.savedName = gtk_entry_get_text(GTK_ENTRY(field));
    gtk_editable_set_editable(GTK_EDITABLE(field), TRUE);
    gtk_widget_grab_focus(field);
    gtk_editable_select_region(GTK_EDITABLE(field), 0, -1);
    w.renaming = slot;
    Redraw(w);
    return TRUE;
  }
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (w.renaming) CancelRename(w);
  w.page.Click(slot);
  ReadOnlyFields(w);
  Redraw(w);
  return FALSE;
}

// window_key_value: Return and Escape act on a rename; other keys pass on.
gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& w = *static_cast<FingerprintWindow*>(data);
  if (!w.renaming || w.busy) return FALSE;
  if (event->keyval == kKeyReturn) {
    ConfirmRename(w);
    return TRUE;
  }
  if (event->keyval == kKeyEscape) {
    CancelRename(w);
    gtk_widget_grab_focus(w.add);
    Redraw(w);
    return TRUE;
  }
  return FALSE;
}

gboolean OnExpose(GtkWidget* widget, GdkEventExpose* event, gpointer data) {
  auto& w = *static_cast<FingerprintWindow*>(data);
  ExposePainter painter(widget, event);
  painter.Paint(w.background, 0, 0);
  const appcore::SlotList& slots = w.page.Slots();
  for (int k = 0; k < kSlots; ++k) {
    const Picture& tile =
        !slots.Occupied(k) ? w.freeTile : (slots.Selected() == k ? w.selectedTile : w.usedTile);
    const appcore::Point at = appcore::GtkTileOrigin(k);
    painter.Paint(tile, at.x, at.y);
  }
  return FALSE;  // the children draw over it
}

// OnBnClickedButtonDelete.
void OnDelete(GtkButton*, gpointer data) {
  auto& w = *static_cast<FingerprintWindow*>(data);
  if (w.busy) return;
  CancelRename(w);
  RunOnWorker(
      w, [](appcore::FingerprintPage& page) { return page.Delete(); },
      [](FingerprintWindow& w, const appcore::SlotChange& change) {
        if (change.changed) ShowFpList(w);
        Redraw(w);
      });
}

// OnBnClickedButtonCreateFp.
void OnAdd(GtkButton*, gpointer data) {
  auto& w = *static_cast<FingerprintWindow*>(data);
  if (w.busy) return;
  CancelRename(w);
  if (!w.page.Add()) return;
  const char letter = w.app.Session().Letter();
  MyPrintLogA(1, "CDlgFPMGTDlg::OnBnClickedButtonCreateFp", "START Letter:%c:\n", letter != 0 ? letter : '-');
  gtk_widget_hide(w.window);
  WindowRef weak = w.shared_from_this();
  OnInitDialogEnroll(w.app, w.page.Slots(), [weak](const appcore::EnrollResult& result) {
    const std::shared_ptr<FingerprintWindow> w = weak.lock();
    if (!w) return;
    w->page.EnrollmentEnded(result);
    ListChanged(*w);
    CancelRename(*w);
    // The unit label that follows the disk is the page's again.
    gtk_label_set_text(GTK_LABEL(w->unit), UnitLabelText(w->app.Session().Letter(), UnitLabel::kPage).c_str());
    w->app.SetUnitLabel(w->unit);
    gtk_widget_show_all(w->window);
    ShowFpList(*w);
  });
}

// OnBnClickedButtonPwdmgt: the change-password window stands in for the page until it closes.
void OnPassword(GtkButton*, gpointer data) {
  auto& w = *static_cast<FingerprintWindow*>(data);
  if (w.busy) return;
  CancelRename(w);
  GtkWidget* window = OnInitDialogSetPWD(w.app, w.window);
  gtk_widget_hide(w.window);
  gtk_widget_show_all(window);
}

void OnClose(GtkButton*, gpointer data) { static_cast<FingerprintWindow*>(data)->app.EndProgram(); }

// The 4x9 table of the name fields (spacers around them), at (kTableX, kTableY).
GtkWidget* NameTable(FingerprintWindow& w) {
  GtkWidget* table = gtk_table_new(4, 9, FALSE);
  gtk_widget_set_size_request(table, kTableWidth, kTableHeight);
  const int gap = kTilePitch - kFieldWidth;
  const int columnWidths[9] = {kFirstFieldX - kTableX, kFieldWidth, gap, kFieldWidth, gap, kFieldWidth, gap,
                               kFieldWidth, kTableWidth - (kFirstFieldX - kTableX) - 4 * kFieldWidth - 3 * gap};
  const int rowHeights[4] = {kFirstFieldY - kTableY, kFieldHeight, kSecondFieldY - kFirstFieldY - kFieldHeight,
                             kTableHeight - (kSecondFieldY - kTableY)};
  for (guint c = 0; c < 9; ++c) {
    GtkWidget* spacer = gtk_label_new(nullptr);
    gtk_widget_set_size_request(spacer, columnWidths[c], 0);
    gtk_table_attach(GTK_TABLE(table), spacer, c, c + 1, 0, 1, GTK_FILL, GTK_FILL, 0, 0);
  }
  for (guint r = 0; r < 4; ++r) {
    GtkWidget* spacer = gtk_label_new(nullptr);
    gtk_widget_set_size_request(spacer, 0, r == 1 || r == 3 ? 0 : rowHeights[r]);
    gtk_table_attach(GTK_TABLE(table), spacer, 0, 1, r, r + 1, GTK_FILL, GTK_FILL, 0, 0);
  }
  for (int k = 0; k < kSlots; ++k) {
    GtkWidget* field = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(field), kFieldChars);
    gtk_entry_set_alignment(GTK_ENTRY(field), 0.5f);
    gtk_editable_set_editable(GTK_EDITABLE(field), FALSE);
    gtk_widget_set_size_request(field, kFieldWidth, kFieldHeight);
    g_object_set_data(G_OBJECT(field), "slot", GINT_TO_POINTER(k));
    g_signal_connect(field, "button-press-event", G_CALLBACK(OnFieldPress), &w);
    const guint column = 1 + 2 * static_cast<guint>(k % 4);
    const guint row = k < 4 ? 1 : 3;
    gtk_table_attach(GTK_TABLE(table), field, column, column + 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    w.fields[k] = field;
  }
  return table;
}

}  // namespace

GtkWidget* OnInitDialogFPMGTDlg(Keltra& app) {
  MyPrintLogA(1, "CDlgFPMGTDlg::OnInitDialogFPMGTDlg", "OnInitDialogFPMGTDlg START\n");
  auto w = std::make_shared<FingerprintWindow>(app);
  FingerprintWindow* raw = w.get();

  GtkWidget* fixed = nullptr;
  // The page has no title of its own; tests know it by its name.
  w->window = NewPageWindow(app, "", "fingerprints", &fixed);
  w->background.Load(app, "TessaranBK.png", kPageWidth, kPageHeight);
  w->selectedTile.Load(app, "res/FP1.png");
  w->freeTile.Load(app, "res/FP2.png");
  w->usedTile.Load(app, "res/FP3.png");
  AddHeader(fixed);
  gtk_fixed_put(GTK_FIXED(fixed), NameTable(*w), kTableX, kTableY);

  w->add = PictureButton(app, ButtonText(appcore::kButtonAddFingerprint), kFaceWide, 145, 62);
  w->remove = PictureButton(app, ButtonText(appcore::kButtonDeleteFingerprint), kFaceWide, 145, 62);
  w->password = PictureButton(app, ButtonText(appcore::kButtonChangePassword), kFaceLong, 140, 38);
  w->close = PictureButton(app, ButtonText(appcore::kButtonClose), kFaceNormal, 120, 40);
  gtk_fixed_put(GTK_FIXED(fixed), w->add, 690, 140);
  gtk_fixed_put(GTK_FIXED(fixed), w->remove, 690, 220);
  gtk_fixed_put(GTK_FIXED(fixed), w->password, 693, 310);
  gtk_fixed_put(GTK_FIXED(fixed), w->close, 703, 400);
  g_signal_connect(w->add, "clicked", G_CALLBACK(OnAdd), raw);
  g_signal_connect(w->remove, "clicked", G_CALLBACK(OnDelete), raw);
  g_signal_connect(w->password, "clicked", G_CALLBACK(OnPassword), raw);
  g_signal_connect(w->close, "clicked", G_CALLBACK(OnClose), raw);
  w->unit = AddBottomRow(app, fixed, 350);

  gtk_widget_add_events(w->window, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(w->window, "expose-event", G_CALLBACK(OnExpose), raw);
  g_signal_connect(w->window, "button-press-event", G_CALLBACK(OnPagePress), raw);
  g_signal_connect(w->window, "key-press-event", G_CALLBACK(OnKey), raw);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<FingerprintWindow*>(data)->app.EndProgram();
                     return TRUE;
                   }),
                   raw);
  GtkWidget* window = w->window;
  g_object_set_data_full(G_OBJECT(window), "fingerprints", new std::shared_ptr<FingerprintWindow>(w),
                         [](gpointer data) { delete static_cast<std::shared_ptr<FingerprintWindow>*>(data); });
  ShowFpList(*w);
  app.SetCurrentPage(window);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(w->add);
  return window;
}

}  // namespace keltra
