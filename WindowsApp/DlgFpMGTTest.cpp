/*
 * Shows the fingerprint slots as tiles with name labels and routes every click and button to the
 * appcore FingerprintPage in page_, which holds the slot list and the selection. After each change
 * the page copies that list into app_.slots (ListChanged), then Refresh shows or hides the labels
 * and redraws. The enrollment and password pages run modally through StandAside, which hides this
 * page and shows it again at the same place unless it is closing. Paint picks one of three tile
 * bitmaps per slot; the labels rename in place through RenameSlot.
 */
#include "DlgFpMGTTest.h"

#include <windowsx.h>

#include "DlgEnroll.h"
#include "DlgSetPWD.h"
#include "Log/MyLog.h"
#include "Platform.h"
#include "Ui/TextId.h"
#include "resource.h"

namespace tessaran {

namespace {

constexpr int kSlots = appcore::SlotList::kSlots;
constexpr int kNameWidth = 83;
constexpr int kNameHeight = 24;
constexpr COLORREF kGrey = RGB(96, 96, 96);
constexpr COLORREF kLinkBlue = RGB(0, 0, 200);

// Maps slot index 0..kSlots-1 to a label ID, so the label IDs must run consecutively from
// IDC_STATIC_FP_NAME1.
int NameLabel(int index) { return IDC_STATIC_FP_NAME1 + index; }

}  // namespace

CDlgFpMGTTest::CDlgFpMGTTest(CKeltraApp& app) : CPage(IDD_FPMGTTEST, app), page_(app.Session(), app.slots) {}

appcore::TileSize CDlgFpMGTTest::Tile() const {
  // Every tile is taken to be the size of the selected-tile bitmap; when it did not load, a
  // value-initialised TileSize is returned.
  if (!selectedTile_) return {};
  return {static_cast<int>(selectedTile_->GetWidth()), static_cast<int>(selectedTile_->GetHeight())};
}

std::optional<int> CDlgFpMGTTest::TileAt(LPARAM clientPoint) const {
  // Hit test on the client coordinates packed in a mouse message's lParam; nullopt means the point
  // is on no tile.
  return appcore::WindowsTileAt({GET_X_LPARAM(clientPoint), GET_Y_LPARAM(clientPoint)}, Tile());
}

// app_.slots is the copy the login page fills and the factory reset clears; keeping it equal to
// page_'s list lets other pages see the current slots.
void CDlgFpMGTTest::ListChanged() { app_.slots = page_.Slots(); }

BOOL CDlgFpMGTTest::OnInitDialog() {
  SetUpWindow(L"FPMGTTEST");
  // A bitmap that fails to load stays null; Paint skips a null tile picture.
  LoadPngResource(165, selectedTile_);
  LoadPngResource(166, freeTile_);
  LoadPngResource(167, usedTile_);
  LoadPngResource(217, badge_);
  nameFont_ = MakeFont(L"微软雅黑", 20, FW_HEAVY);
  buttonFont_ = MakeFont(L"微软雅黑", 15, FW_NORMAL);

  SetText(IDC_STATIC_TITLE, L"Tessaran Ostrel HDD");
  SetText(IDC_STATIC_VERSION, L"V1.4");
  SetFont(IDC_STATIC_TITLE, app_.TitleFont());
  AttachButton(add_, IDC_BUTTON_FP_ADD, appcore::kButtonAddFingerprint, {234, 234, 234, 234});
  AttachButton(delete_, IDC_BUTTON_FP_DELETE, appcore::kButtonDeleteFingerprint, {234, 234, 234, 234});
  AttachButton(close_, IDC_BUTTON_FP_CLOSE, appcore::kButtonClose);
  AttachButton(changePassword_, IDC_BUTTON_FP_CHANGE_PWD, appcore::kButtonChangePassword, {235, 235, 235, 235});
  for (int id : {IDC_BUTTON_FP_ADD, IDC_BUTTON_FP_DELETE, IDC_BUTTON_FP_CLOSE, IDC_BUTTON_FP_CHANGE_PWD}) {
    SetFont(id, buttonFont_.get());
  }
  AppendDriveLetter(IDC_STATIC_FP_DRIVE);

  for (int k = 0; k < kSlots; ++k) {
    // Labels are given 1-based slot numbers (k + 1), which RenameSlot turns back into an index;
    // the callback's third argument is ignored.
    names_[static_cast<size_t>(k)].Attach(Hwnd(), NameLabel(k), k + 1,
                                          [this](const std::wstring& text, int slot, int) { return RenameSlot(text, slot); });
    SetFont(NameLabel(k), nameFont_.get());
    SetTransparent(NameLabel(k));
  }
  SetTransparent(IDC_STATIC_TITLE);
  SetTransparent(IDC_STATIC_VERSION, kGrey);
  SetTransparent(IDC_STATIC_FP_DRIVE, kGrey);
  SetTransparent(IDC_BUTTON_FP_PWD_LINK, kLinkBlue);

  // Placing a name label clears it: the names come after.
  PlaceControls();
  Refresh();
  MakeLayered();
  return TRUE;
}

void CDlgFpMGTTest::PlaceControls() {
  const appcore::TileSize tile = Tile();
  for (int k = 0; k < kSlots; ++k) {
    const int column = k % 4;
    // Indices 0-3 form the top row at y 235, the rest the row one tile height plus 5 lower; with
    // 100x100 tiles, slot 5 is column 1, so x 155 and y 340.
    const int y = k < 4 ? 235 : 235 + tile.height + 5;
    Place(NameLabel(k), kNameWidth, kNameHeight, 55 + column * tile.width, y);
  }
  Place(IDC_BUTTON_FP_ADD, 150, 70, W() - 200, 210);
  Place(IDC_BUTTON_FP_DELETE, 150, 70, W() - 200, 310);
  Place(IDC_BUTTON_FP_CLOSE, 110, 30, W() - 180, H() / 2 + 210);
  Place(IDC_BUTTON_FP_CHANGE_PWD, 130, 30, W() - 400, H() / 2 + 210);
  Place(IDC_STATIC_FP_DRIVE, 200, 30, 100, H() / 2 + 210);
  Place(IDC_STATIC_TITLE, 600, 50, 35, 45);
  Place(IDC_STATIC_VERSION, 100, 20, 100, 510);
}

void CDlgFpMGTTest::Refresh() {
  const appcore::SlotList& slots = page_.Slots();
  for (int k = 0; k < kSlots; ++k) {
    CEditStatic& label = names_[static_cast<size_t>(k)];
    // A hidden label keeps its old text; only occupied slots get new text.
    if (slots.Occupied(k)) {
      label.SetText(plat::AnsiToWide(slots.Name(k)));
      ShowWindow(label.Handle(), SW_SHOW);
    } else {
      ShowWindow(label.Handle(), SW_HIDE);
    }
  }
  Repaint();
}

void CDlgFpMGTTest::Repaint() const {
  RedrawWindow(Hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void CDlgFpMGTTest::Paint(Gdiplus::Graphics& graphics) {
  // The background is stretched to the whole page first, so tiles and the small picture are drawn
  // over it.
  if (Gdiplus::Bitmap* bg = app_.Background()) graphics.DrawImage(bg, 0, 0, W(), H());
  const appcore::SlotList& slots = page_.Slots();
  const appcore::TileSize tile = Tile();
  const std::optional<int> selected = slots.Selected();
  for (int k = 0; k < kSlots; ++k) {
    // The selected slot gets the selected tile before the used or free one is considered.
    Gdiplus::Bitmap* picture = selected == k ? selectedTile_.get() : slots.Occupied(k) ? usedTile_.get() : freeTile_.get();
    if (picture == nullptr) continue;
    const appcore::Point at = appcore::WindowsTileOrigin(k, tile);
    graphics.DrawImage(picture, at.x, at.y, static_cast<INT>(picture->GetWidth()), static_cast<INT>(picture->GetHeight()));
  }
  if (Gdiplus::Bitmap* small = app_.SmallPicture()) graphics.DrawImage(small, 35, 470, 55, 40);
}

INT_PTR CDlgFpMGTTest::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  switch (message) {
    case WM_LBUTTONDOWN:
      // On a tile the press returns FALSE without setting handled and without reaching CPage, and
      // the selection is made on the button-up.
      if (TileAt(lParam)) return FALSE;
      // Outside the tiles: the selection goes, and the page moves like its caption.
      page_.Click(std::nullopt);
      Repaint();
      {
        POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(Hwnd(), &screen);
        // WM_NCLBUTTONDOWN with HTCAPTION makes Windows drag the window as if its caption had been
        // pressed.
        SendMessageW(Hwnd(), WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(screen.x, screen.y));
      }
      handled = true;
      return 0;
    case WM_LBUTTONUP: {
      const std::optional<int> before = page_.Slots().Selected();
      page_.Click(TileAt(lParam));
      // The click may select, deselect or keep; the page is redrawn only when the optional
      // selection changed.
      if (page_.Slots().Selected() != before) Repaint();
      // Focus moves to the page window itself, away from any name label.
      SetFocus(Hwnd());
      handled = true;
      return 0;
    }
    default:
      return CPage::OnMessage(message, wParam, lParam, handled);
  }
}

bool CDlgFpMGTTest::OnCommand(int id, int, HWND) {
  switch (id) {
    case IDC_BUTTON_FP_ADD:
      OnAdd();
      return true;
    case IDC_BUTTON_FP_DELETE:
      OnDelete();
      return true;
    case IDC_BUTTON_FP_CHANGE_PWD:
    case IDC_BUTTON_FP_PWD_LINK:
      OnChangePassword();
      return true;
    case IDC_BUTTON_FP_CLOSE:
    case IDCANCEL:
      Close();
      return true;
    case IDOK:
      return true;  // Enter does nothing here
    default:
      return false;
  }
}

void CDlgFpMGTTest::Close() {
  // closing_ is set before EndDialog so that a StandAside whose child page returns afterwards does
  // not show this page again.
  closing_ = true;
  RememberRect();
  EndDialog(IDCANCEL);
}

template <typename Run>
void CDlgFpMGTTest::StandAside(Run run) {
  RememberRect();
  // The place is taken before hiding, and both the child page and the page's return use it.
  const RECT at = LeftAt();
  ShowWindow(Hwnd(), SW_HIDE);
  run(at);
  // The program may be closing its pages meanwhile: the page does not come back then.
  if (closing_ || Hwnd() == nullptr) return;
  // Only moves the window: SWP_NOSIZE keeps its size, SWP_NOZORDER its z-order.
  SetWindowPos(Hwnd(), nullptr, at.left, at.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(Hwnd(), SW_SHOW);
  SetForegroundWindow(Hwnd());
}

void CDlgFpMGTTest::OnAdd() {
  // When FingerprintPage::Add refuses, no enrollment page opens and nothing changes.
  if (!page_.Add()) return;
  const char letter = app_.Session().Letter();
  // A letter of 0 is logged as '-'.
  MyPrintLogA(1, "CDlgFpMGTTest::OnBnClickedButtonAdd", "START Letter:%c:\n", letter != 0 ? letter : '-');
  appcore::EnrollResult result;
  StandAside([&](const RECT& at) {
    // The enrollment page gets the list as it stands before recording; its Result is read once
    // DoModal has returned.
    CDlgEnroll enroll(app_, page_.Slots());
    enroll.SetPosition(at);
    enroll.DoModal(Hwnd());
    result = enroll.Result();
  });
  MyPrintLogA(1, "CDlgFpMGTTest::OnBnClickedButtonAdd", "slot:%d named:%d\n", result.slot, result.named ? 1 : 0);
  // page_ takes the result into its list first, so ListChanged then copies the updated list.
  page_.EnrollmentEnded(result);
  ListChanged();
  Refresh();
}

void CDlgFpMGTTest::OnDelete() {
  // Delete acts on page_'s current selection; without a change only a redraw follows.
  const appcore::SlotChange change = page_.Delete();
  if (change.changed) {
    ListChanged();
    Refresh();
  } else {
    Repaint();
  }
}

void CDlgFpMGTTest::OnChangePassword() {
  StandAside([&](const RECT& at) {
    CDlgSetPWD setPwd(app_);
    setPwd.SetPosition(at);
    setPwd.DoModal(Hwnd());
  });
}

bool CDlgFpMGTTest::RenameSlot(const std::wstring& text, int slot) {
  // Only 1..kSlots are valid; any other number is refused before page_ is asked.
  if (slot < 1 || slot > kSlots) return false;
  // Only ASCII passes the name rules, so the UTF-8 bytes are the single-byte name the module keeps.
  const appcore::SlotChange change = page_.Rename(slot - 1, plat::WideToUtf8(text));
  // app_.slots is updated only when the rename took effect.
  if (change.changed) ListChanged();
  return change.changed;
}

}  // namespace tessaran
