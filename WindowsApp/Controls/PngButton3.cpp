/*
 * Drives an owner-drawn button from a window subclass. Mouse messages move held_, hovering_ and
 * current_ among the four pictures, and each change only invalidates the window. The actual
 * painting happens when the parent passes its WM_DRAWITEM through ReflectDrawItem, which sends it
 * back as kMsgReflectedDrawItem to DrawItem. A disabled button swallows mouse input, so it neither
 * changes picture nor clicks.
 */
#include "PngButton3.h"

#include <commctrl.h>
#include <windowsx.h>

#include "PngResource.h"
#include "Subclass.h"

namespace {

constexpr UINT_PTR kSubclassId = 0x50423300;  // "PB3"
constexpr UINT kCaptionFormat = DT_WORDBREAK | DT_CENTER | DT_EDITCONTROL;

// An all-zero rectangle, the default of SetButtonText, means no caption box was given.
bool IsEmpty(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

}  // namespace

bool ReflectDrawItem(LPARAM drawItem) {
  const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(drawItem);
  // False for a missing or destroyed control; otherwise the control's own answer, TRUE from a
  // CPngButton3 that drew.
  if (item == nullptr || item->hwndItem == nullptr || !IsWindow(item->hwndItem)) return false;
  return SendMessageW(item->hwndItem, kMsgReflectedDrawItem, 0, drawItem) != 0;
}

RECT CentreCaptionVertically(const RECT& box, int textHeight) {
  RECT out = box;
  // For a 100-pixel box and 31-pixel text the shift is 34, leaving a 32-pixel box; for 105-pixel
  // text it is -2, and the box grows by 2 at each side.
  const int shift = ((box.bottom - box.top) - textHeight) / 2;  // C++ division truncates to zero
  out.top += shift;
  out.bottom -= shift;
  return out;
}

CPngButton3::~CPngButton3() { Detach(); }

bool CPngButton3::Attach(HWND dialog, int id) {
  Detach();
  HWND button = SubclassDialogItem(dialog, id, &CPngButton3::SubclassProc, kSubclassId, this);
  if (button == nullptr) return false;
  hwnd_ = button;
  id_ = id;
  return true;
}

void CPngButton3::Detach() { RemoveSubclass(hwnd_, &CPngButton3::SubclassProc, kSubclassId); }

void CPngButton3::SetButtonImages(int normal, int hover, int pressed, int disabled) {
  const int numbers[4] = {normal, hover, pressed, disabled};
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    pictures_[i].reset();
    // The four numbers fill the slots in Picture order; a missing resource leaves its slot empty,
    // and nothing is drawn while it is shown.
    LoadPngResource(numbers[i], pictures_[i]);
  }
  current_ = kNormal;
  Repaint();
}

void CPngButton3::SetButtonText(const std::wstring& caption, RECT rect) {
  caption_ = caption;
  captionRect_ = rect;
  Repaint();
}

void CPngButton3::SetButtonEnabled(bool enabled) {
  // An unchanged state returns early, so a hover or pressed picture is not reset.
  if (enabled == enabled_) return;
  enabled_ = enabled;
  current_ = enabled ? kNormal : kDisabled;
  Repaint();
}

void CPngButton3::Show(Picture picture) {
  current_ = picture;
  Repaint();
}

void CPngButton3::Repaint() const {
  // FALSE asks for no erase; with WM_ERASEBKGND answered TRUE as well, the picture and caption
  // paint over the window's content.
  if (hwnd_ != nullptr) InvalidateRect(hwnd_, nullptr, FALSE);
}

void CPngButton3::DrawItem(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  {
    Gdiplus::Graphics graphics(dc);
    if (Gdiplus::Bitmap* picture = pictures_[current_].get()) {
      graphics.DrawImage(picture, 0, 0, static_cast<INT>(picture->GetWidth()),
                         static_cast<INT>(picture->GetHeight()));
    }
  }
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const COLORREF oldColour = GetTextColor(dc);
  if (!enabled_) SetTextColor(dc, kDisabledCaptionColour);

  RECT box = captionRect_;
  if (IsEmpty(box)) GetClientRect(hwnd_, &box);
  RECT measured = box;
  // The caption is measured with word breaks in the box's width, then drawn in that box centred
  // vertically.
  DrawTextW(dc, caption_.c_str(), static_cast<int>(caption_.size()), &measured,
            DT_CALCRECT | kCaptionFormat);
  RECT place = CentreCaptionVertically(box, measured.bottom - measured.top);
  DrawTextW(dc, caption_.c_str(), static_cast<int>(caption_.size()), &place, kCaptionFormat);

  // The DC's text colour and background mode are put back as they were.
  SetTextColor(dc, oldColour);
  SetBkMode(dc, oldMode);
}

LRESULT CALLBACK CPngButton3::SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                           UINT_PTR, DWORD_PTR self) {
  auto* button = reinterpret_cast<CPngButton3*>(self);
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, &CPngButton3::SubclassProc, kSubclassId);
    // Forgetting the window keeps a later Detach from touching a destroyed window.
    button->hwnd_ = nullptr;
    return DefSubclassProc(hwnd, message, wParam, lParam);
  }
  return button->OnMessage(message, wParam, lParam);
}

LRESULT CPngButton3::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = hwnd_;
  switch (message) {
    case WM_ERASEBKGND:
      return TRUE;
    case kMsgReflectedDrawItem: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item == nullptr) return FALSE;
      DrawItem(*item);
      return TRUE;
    }
    case WM_MOUSEMOVE: {
      TRACKMOUSEEVENT track{};
      track.cbSize = sizeof(track);
      track.dwFlags = TME_HOVER | TME_LEAVE;
      track.hwndTrack = hwnd;
      // Tracking is re-armed on every move; a 1 ms hover time makes WM_MOUSEHOVER follow almost at
      // once, and WM_MOUSELEAVE comes when the pointer goes.
      track.dwHoverTime = 1;
      TrackMouseEvent(&track);
      if (!enabled_) return 0;
      break;
    }
    case WM_MOUSEHOVER: {
      if (!enabled_) return 0;
      hovering_ = true;
      // Coming back over the button while the left button is still held shows the pressed picture
      // again.
      const Picture next = held_ ? kPressed : kHover;
      if (next != current_) Show(next);
      break;
    }
    case WM_MOUSELEAVE:
      if (!enabled_) return 0;
      hovering_ = false;
      // Leaving always shows the normal picture, even while held.
      Show(kNormal);
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (!enabled_) return 0;
      // The capture lets the button-up arrive here even when the release is outside the button.
      SetCapture(hwnd);
      held_ = true;
      Show(kPressed);
      break;
    case WM_LBUTTONUP: {
      if (!enabled_) return 0;
      RECT client{};
      GetClientRect(hwnd, &client);
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // A click needs both the press on this button and the release inside its client area; a
      // release at (-3, 10) posts nothing. The command carries the id in the low word and
      // notification 0.
      if (held_ && PtInRect(&client, at)) {
        PostMessageW(GetParent(hwnd), WM_COMMAND, static_cast<WPARAM>(id_), 0);
      }
      // Releasing the capture first also ends the standard button's own press, so the standard
      // processing below sends no second notification.
      ReleaseCapture();
      held_ = false;
      Show(kHover);
      break;
    }
    default:
      break;
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}
