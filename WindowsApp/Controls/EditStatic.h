// The fingerprint slot's name label, renamed in place: a double click puts an edit box over the
// label; Enter keeps the typed name when the page's rename routine accepts it, anything else (Esc,
// Delete, a Ctrl combination, or the focus leaving without Enter) puts the old name back.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

class CEditItem;

class CEditStatic {
 public:
  // text: the typed name; slot: the label's slot number; length: the name's length in characters.
  // True when the slot was renamed.
  using RenameRoutine = std::function<bool(const std::wstring& text, int slot, int length)>;

  static constexpr int kEditId = 0x1234;
  static constexpr int kNameLimit = 14;

  CEditStatic();
  ~CEditStatic();
  CEditStatic(const CEditStatic&) = delete;
  CEditStatic& operator=(const CEditStatic&) = delete;

  // Subclasses the dialog's static control id and gives it the notify and word-ellipsis styles.
  bool Attach(HWND dialog, int id, int slot, RenameRoutine rename);
  void Detach();

  void SetText(const std::wstring& text);
  std::wstring Text() const { return text_; }
  HWND Handle() const { return hwnd_; }
  int Slot() const { return slot_; }
  // The edit box while a rename is under way, else null.
  HWND EditHandle() const;

 private:
  friend class CEditItem;
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR subclassId, DWORD_PTR self);
  void BeginEdit();
  // From the edit box when it lost the focus.
  void FinishEdit(const std::wstring& typed, const std::wstring& old, bool entered);
  // From the edit box when its window is gone: frees it.
  void EditGone();

  HWND hwnd_ = nullptr;
  int slot_ = 0;
  RenameRoutine rename_;
  std::wstring text_;
  std::unique_ptr<CEditItem> edit_;
};

// The in-place edit box; it exists from the double click until it loses the focus.
class CEditItem {
 public:
  CEditItem(CEditStatic& owner, std::wstring oldText);
  ~CEditItem();
  CEditItem(const CEditItem&) = delete;
  CEditItem& operator=(const CEditItem&) = delete;

  // Creates the box over the label's client area; false when the window cannot be made.
  bool Create(HWND label);
  HWND Handle() const { return hwnd_; }
  UINT LastSpecialKey() const { return lastSpecialKey_; }

 private:
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR subclassId, DWORD_PTR self);
  static bool IsSpecialKeyDown(WPARAM key);
  void OnKillFocus();

  CEditStatic& owner_;
  std::wstring oldText_;
  UINT lastSpecialKey_ = 0;
  bool finishing_ = false;
  HWND hwnd_ = nullptr;
};
