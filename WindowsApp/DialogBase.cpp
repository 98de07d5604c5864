#include "DialogBase.h"

#include <vector>

namespace tessaran {

INT_PTR CDialogBase::DoModal(HWND parent) {
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), parent, &CDialogBase::Procedure,
                         reinterpret_cast<LPARAM>(this));
}

void CDialogBase::EndDialog(INT_PTR code) {
  if (hwnd_ != nullptr) ::EndDialog(hwnd_, code);
}

bool CDialogBase::OnCommand(int id, int, HWND) {
  if (id == IDOK || id == IDCANCEL) {
    EndDialog(id);
    return true;
  }
  return false;
}

INT_PTR CDialogBase::OnMessage(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return FALSE;
}

namespace {

bool IsOwnerDrawnButton(HWND control) {
  if (control == nullptr) return false;
  wchar_t name[16] = {};
  if (GetClassNameW(control, name, 16) == 0 || _wcsicmp(name, L"Button") != 0) return false;
  return (GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK) == BS_OWNERDRAW;
}

}  // namespace

INT_PTR CALLBACK CDialogBase::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CDialogBase* self = nullptr;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<CDialogBase*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    self->hwnd_ = hwnd;
    return self->OnInitDialog();
  }
  self = reinterpret_cast<CDialogBase*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (self == nullptr) return FALSE;
  if (message == WM_COMMAND) {
    // A picture button's click arrives as its own posted command (notification 0). The system's
    // double-click notification of an owner-drawn button would be a second command for the same
    // click: it is dropped here, for every page.
    if (HIWORD(wParam) == BN_DOUBLECLICKED && IsOwnerDrawnButton(reinterpret_cast<HWND>(lParam))) return TRUE;
    return self->OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)) ? TRUE : FALSE;
  }
  bool handled = false;
  const INT_PTR result = self->OnMessage(message, wParam, lParam, handled);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    self->hwnd_ = nullptr;
  }
  if (!handled) return FALSE;
  // Messages whose answer is the procedure's own return value; every other answer goes through
  // the dialog's result slot.
  switch (message) {
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_INITDIALOG:
      return result;
    default:
      SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
      return TRUE;
  }
}

std::wstring WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  if (length <= 0) return {};
  std::vector<wchar_t> text(static_cast<size_t>(length) + 1);
  const int got = GetWindowTextW(hwnd, text.data(), length + 1);
  return std::wstring(text.data(), got > 0 ? static_cast<size_t>(got) : 0);
}

}  // namespace tessaran
