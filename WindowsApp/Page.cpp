/*
 * Gives every page its size, placement, control helpers and drawing. A page takes the shared
 * background picture's size, or 880 by 540 without one. SetUpWindow keeps the template's position,
 * uses position_, or centres the page in the work area. Paint draws off screen and is copied in
 * one BitBlt. Statics registered in transparent_ draw with a hollow brush over that picture, and
 * SetText redraws beneath them. MakeLayered makes pure red pixels see-through.
 */
#include "Page.h"

#include <cstdio>

#include "PngButton3.h"
#include "WinPort.h"

namespace tessaran {

namespace {
constexpr int kDefaultWidth = 880;
constexpr int kDefaultHeight = 540;
}  // namespace

int CPage::W() const {
  Gdiplus::Bitmap* bg = app_.Background();
  return bg != nullptr ? static_cast<int>(bg->GetWidth()) : kDefaultWidth;
}

int CPage::H() const {
  Gdiplus::Bitmap* bg = app_.Background();
  return bg != nullptr ? static_cast<int>(bg->GetHeight()) : kDefaultHeight;
}

void CPage::SetUpWindow(const wchar_t* title, Placement placement) {
  SetWindowTextW(Hwnd(), title);
  if (placement == Placement::kSizeOnly) {
    // Where the dialog template put it, at the page's size.
    SetWindowPos(Hwnd(), nullptr, 0, 0, W(), H(), SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  } else if (position_) {
    SetWindowPos(Hwnd(), nullptr, position_->left, position_->top, W(), H(), SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    // Centred on the screen's work area.
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // For example, a work area 1920 wide starting at 0 and a page 880 wide give x = (1920 - 880) /
    // 2 = 520.
    const int x = work.left + ((work.right - work.left) - W()) / 2;
    const int y = work.top + ((work.bottom - work.top) - H()) / 2;
    SetWindowPos(Hwnd(), nullptr, x, y, W(), H(), SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void CPage::Place(int id, int width, int height, int x, int y) const {
  if (HWND item = Item(id); item != nullptr) SetWindowPos(item, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CPage::SetText(int id, const std::wstring& text) const {
  SetDlgItemTextW(Hwnd(), id, text.c_str());
  // A transparent static keeps the old text's pixels unless the page below is drawn again.
  if (HWND item = Item(id); item != nullptr && transparent_.count(id) != 0) {
    RECT rect{};
    GetWindowRect(item, &rect);
    MapWindowPoints(nullptr, Hwnd(), reinterpret_cast<POINT*>(&rect), 2);
    RedrawWindow(Hwnd(), &rect, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
}

std::wstring CPage::Text(int id) const { return WindowText(Item(id)); }

void CPage::SetFont(int id, HFONT font) const {
  if (HWND item = Item(id); item != nullptr && font != nullptr) SendMessageW(item, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void CPage::AppendDriveLetter(int id) const {
  const char letter = app_.Session().Letter();
  // With no letter (0) the text stays as it is. Otherwise, for example, "Disk" with letter E
  // becomes "Disk:(E:)".
  if (letter == 0) return;
  wchar_t text[128];
  std::swprintf(text, sizeof text / sizeof text[0], L"%ls:(%lc:)", Text(id).c_str(), static_cast<wint_t>(letter));
  SetText(id, text);
}

void CPage::AttachButton(CPngButton3& button, int id, int caption, std::array<int, 4> pictures) const {
  button.Attach(Hwnd(), id);
  button.SetButtonImages(pictures[0], pictures[1], pictures[2], pictures[3]);
  button.SetButtonText(ButtonText(caption));
}

void CPage::MakeLayered() const {
  SetWindowLongPtrW(Hwnd(), GWL_EXSTYLE, GetWindowLongPtrW(Hwnd(), GWL_EXSTYLE) | WS_EX_LAYERED);
  // Pixels of exactly RGB(255, 0, 0) become see-through; with LWA_COLORKEY alone, the alpha of 0
  // is not used.
  SetLayeredWindowAttributes(Hwnd(), RGB(255, 0, 0), 0, LWA_COLORKEY);
}

void CPage::RememberRect() { GetWindowRect(Hwnd(), &leftAt_); }

void CPage::Paint(Gdiplus::Graphics& graphics) {
  if (Gdiplus::Bitmap* bg = app_.Background()) graphics.DrawImage(bg, 0, 0, W(), H());
  if (Gdiplus::Bitmap* small = app_.SmallPicture()) graphics.DrawImage(small, 35, 470, 55, 40);
}

INT_PTR CPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  switch (message) {
    // Erasing is skipped because WM_PAINT copies over the whole client area.
    case WM_ERASEBKGND:
      handled = true;
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Hwnd(), &ps);
      RECT client{};
      GetClientRect(Hwnd(), &client);
      // Off screen first, then one copy: no flicker while the pictures are drawn.
      HDC memory = CreateCompatibleDC(dc);
      HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
      HGDIOBJ old = SelectObject(memory, bitmap);
      {
        Gdiplus::Graphics graphics(memory);
        Paint(graphics);
      }
      BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
      SelectObject(memory, old);
      DeleteObject(bitmap);
      DeleteDC(memory);
      EndPaint(Hwnd(), &ps);
      handled = true;
      return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      auto it = transparent_.find(id);
      // Controls that are not registered keep the default colours and brush.
      if (it == transparent_.end()) return FALSE;
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkMode(dc, TRANSPARENT);
      // A registered id with no colour keeps the current text colour. The hollow brush leaves the
      // page's picture visible behind the text.
      if (it->second) SetTextColor(dc, *it->second);
      handled = true;
      return reinterpret_cast<INT_PTR>(GetStockObject(HOLLOW_BRUSH));
    }
    case WM_DRAWITEM:
      if (ReflectDrawItem(lParam)) {
        handled = true;
        return TRUE;
      }
      return FALSE;
    case WM_NCHITTEST:
      if (DragsAnywhere()) {
        // Only a plain client-area hit becomes the caption. Borders keep their own results, and
        // the page can be dragged from any empty spot.
        const LRESULT hit = DefWindowProcW(Hwnd(), message, wParam, lParam);
        if (hit == HTCLIENT) {
          handled = true;
          return HTCAPTION;
        }
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace tessaran
