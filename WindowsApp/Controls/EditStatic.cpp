/*
 * Turns a dialog's static label into a rename-in-place field. Attach subclasses the label, and a
 * double click runs BeginEdit. BeginEdit creates a CEditItem, owned through edit_, whose edit
 * window is a child of the label. The edit's subclass records the last Enter, Esc, Delete or Ctrl
 * key. Losing the focus calls FinishEdit with the typed and old text, then destroys the window,
 * whose WM_NCDESTROY calls EditGone to free the item. Freeing the item any other way (Detach, a
 * new BeginEdit) takes its window down without a rename.
 */
#include "EditStatic.h"

#include <commctrl.h>

#include <vector>

#include "Subclass.h"

namespace {

constexpr UINT_PTR kLabelSubclassId = 0x45535400;  // "EST"
constexpr UINT_PTR kEditSubclassId = 0x45495400;   // "EIT"

std::wstring WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  if (length <= 0) return {};
  // One extra element holds the terminating null that GetWindowTextW writes; the string keeps only
  // the count it returns.
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(hwnd, buffer.data(), length + 1);
  return std::wstring(buffer.data(), static_cast<std::size_t>(copied > 0 ? copied : 0));
}

}  // namespace

// ---- CEditStatic ----

CEditStatic::CEditStatic() = default;

CEditStatic::~CEditStatic() { Detach(); }

bool CEditStatic::Attach(HWND dialog, int id, int slot, RenameRoutine rename) {
  // Detaching first means a second Attach never leaves the subclass on an earlier label.
  Detach();
  HWND label = SubclassDialogItem(dialog, id, &CEditStatic::SubclassProc, kLabelSubclassId, this);
  if (label == nullptr) return false;
  const LONG_PTR style = GetWindowLongPtrW(label, GWL_STYLE);
  SetWindowLongPtrW(label, GWL_STYLE, style | SS_NOTIFY | SS_WORDELLIPSIS);
  hwnd_ = label;
  slot_ = slot;
  rename_ = std::move(rename);
  text_ = WindowText(label);
  return true;
}

void CEditStatic::Detach() {
  edit_.reset();  // takes its window down without a rename
  // hwnd_ is forgotten even when the label's window is already gone.
  RemoveSubclass(hwnd_, &CEditStatic::SubclassProc, kLabelSubclassId);
}

void CEditStatic::SetText(const std::wstring& text) {
  text_ = text;
  if (hwnd_ != nullptr) SetWindowTextW(hwnd_, text_.c_str());
}

HWND CEditStatic::EditHandle() const { return edit_ ? edit_->Handle() : nullptr; }

void CEditStatic::BeginEdit() {
  // Moving the focus to the label makes an open edit box lose it, which finishes that rename
  // through OnKillFocus; the reset below then only removes a box still left, without a rename.
  if (GetFocus() != hwnd_) SetFocus(hwnd_);
  // A second double click while a rename is open ends the open one first (it loses the focus).
  edit_.reset();
  auto edit = std::make_unique<CEditItem>(*this, WindowText(hwnd_));
  CEditItem* item = edit.get();
  // The item is owned by edit_ before its window exists; if Create fails it is freed again, so
  // EditHandle stays null.
  edit_ = std::move(edit);
  if (!item->Create(hwnd_)) {
    edit_.reset();
    return;
  }
  // The old name starts fully selected, and typing is capped at kNameLimit (14) characters.
  SendMessageW(item->Handle(), EM_SETSEL, 0, -1);
  SendMessageW(item->Handle(), EM_LIMITTEXT, kNameLimit, 0);
}

// Enter shows the typed name first and keeps it only when the rename routine answers true; with no
// routine set, or a false answer, the old name returns. Typing "Left" then Enter calls
// rename_(L"Left", slot_, 4).
void CEditStatic::FinishEdit(const std::wstring& typed, const std::wstring& old, bool entered) {
  if (entered) {
    SetText(typed);
    const bool renamed = rename_ && rename_(typed, slot_, static_cast<int>(typed.size()));
    if (!renamed) SetText(old);
  } else {
    SetText(old);
  }
  // The page is invalidated with erasing so the label's new text is drawn over the page's
  // background; the label itself is used when it has no parent.
  if (hwnd_ != nullptr) {
    HWND page = GetParent(hwnd_);
    InvalidateRect(page != nullptr ? page : hwnd_, nullptr, TRUE);
  }
}

void CEditStatic::EditGone() { edit_.reset(); }

LRESULT CALLBACK CEditStatic::SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                           UINT_PTR, DWORD_PTR self) {
  auto* label = reinterpret_cast<CEditStatic*>(self);
  switch (message) {
    case WM_SIZE:
      label->text_.clear();
      SetWindowTextW(hwnd, L"");
      break;
    case WM_LBUTTONDBLCLK:
      label->BeginEdit();
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, &CEditStatic::SubclassProc, kLabelSubclassId);
      // Forgetting the window keeps a later Detach from removing a subclass of a destroyed window.
      label->hwnd_ = nullptr;
      break;
    default:
      break;
  }
  // Every message, handled or not, still reaches the static control's default processing.
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

// ---- CEditItem ----

CEditItem::CEditItem(CEditStatic& owner, std::wstring oldText)
    : owner_(owner), oldText_(std::move(oldText)) {}

CEditItem::~CEditItem() {
  // When the window's own end freed this item, hwnd_ was cleared in WM_NCDESTROY first, so nothing
  // is destroyed twice.
  if (hwnd_ != nullptr && IsWindow(hwnd_)) {
    // Taken down by its owner: no rename, and no call back into the owner.
    RemoveWindowSubclass(hwnd_, &CEditItem::SubclassProc, kEditSubclassId);
    DestroyWindow(hwnd_);
  }
}

bool CEditItem::Create(HWND label) {
  RECT client{};
  GetClientRect(label, &client);
  HWND edit = CreateWindowExW(
      WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL | ES_CENTER,
      client.left, client.top, client.right - client.left, client.bottom - client.top, label,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(CEditStatic::kEditId)),
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(label, GWLP_HINSTANCE)), nullptr);
  if (edit == nullptr) return false;
  if (!SetWindowSubclass(edit, &CEditItem::SubclassProc, kEditSubclassId,
                         reinterpret_cast<DWORD_PTR>(this))) {
    DestroyWindow(edit);
    return false;
  }
  hwnd_ = edit;
  // The box takes the label's font and shows the old name with the caret scrolled into view.
  SendMessageW(edit, WM_SETFONT, SendMessageW(label, WM_GETFONT, 0, 0), FALSE);
  SetWindowTextW(edit, oldText_.c_str());
  SetFocus(edit);
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
  return true;
}

// Any non-zero state of Ctrl counts, whether the key is held or only toggled.
bool CEditItem::IsSpecialKeyDown(WPARAM key) {
  return key == VK_RETURN || key == VK_ESCAPE || key == VK_DELETE || GetKeyState(VK_CONTROL) != 0;
}

void CEditItem::OnKillFocus() {
  // The flag lets the finish run once even if another WM_KILLFOCUS arrives while FinishEdit or
  // DestroyWindow runs.
  if (finishing_) return;
  finishing_ = true;
  HWND edit = hwnd_;
  // Only Enter as the last recorded key counts as accepted; Esc, Delete, a Ctrl combination or no
  // key at all puts the old name back.
  owner_.FinishEdit(WindowText(edit), oldText_, lastSpecialKey_ == VK_RETURN);
  // The window's end frees this object (EditGone): nothing of it may be used after this call.
  DestroyWindow(edit);
}

LRESULT CALLBACK CEditItem::SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR, DWORD_PTR self) {
  auto* item = reinterpret_cast<CEditItem*>(self);
  switch (message) {
    case WM_GETDLGCODE: {
      // Inside a dialog the dialog manager would take Enter and Esc for its default buttons.
      LRESULT code = DefSubclassProc(hwnd, message, wParam, lParam);
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      if (msg != nullptr &&
          ((msg->message == WM_KEYDOWN && IsSpecialKeyDown(msg->wParam)) ||
           (msg->message == WM_CHAR && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)))) {
        code |= DLGC_WANTMESSAGE;
      }
      return code;
    }
    case WM_KEYDOWN:
      // With Ctrl down any key is recorded, so Ctrl+A records 'A' and the rename is not entered.
      if (IsSpecialKeyDown(wParam)) item->lastSpecialKey_ = static_cast<UINT>(wParam);
      break;
    case WM_CHAR:
      if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
        item->lastSpecialKey_ = static_cast<UINT>(wParam);
        // Enter and Esc move the focus to the label, which ends the rename through WM_KILLFOCUS;
        // returning 0 keeps the character from the edit control.
        if (HWND label = GetParent(hwnd)) SetFocus(label);
        return 0;
      }
      break;
    case WM_KILLFOCUS: {
      const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
      // Default processing runs first; OnKillFocus then destroys the window and frees this item,
      // so only the saved result is used afterwards.
      item->OnKillFocus();
      return result;
    }
    case WM_NCDESTROY: {
      RemoveWindowSubclass(hwnd, &CEditItem::SubclassProc, kEditSubclassId);
      const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
      // Clearing hwnd_ before EditGone keeps the destructor from destroying the window again; item
      // must not be touched after EditGone.
      item->hwnd_ = nullptr;
      item->owner_.EditGone();  // frees item
      return result;
    }
    default:
      break;
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}
