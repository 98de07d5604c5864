// A small dialog base of our own over the system's dialog manager: a page is a modal dialog from a
// template of the program's resources, and its handlers are virtual functions of a C++ object
// that lives as long as the dialog runs (usually on the opener's stack).
#pragma once

#include <windows.h>

#include <string>

namespace tessaran {

class CDialogBase {
 public:
  explicit CDialogBase(int templateId) : templateId_(templateId) {}
  virtual ~CDialogBase() = default;
  CDialogBase(const CDialogBase&) = delete;
  CDialogBase& operator=(const CDialogBase&) = delete;

  // Runs the dialog modally on the calling thread; returns the code EndDialog() was given, or -1
  // when the dialog could not be made.
  INT_PTR DoModal(HWND parent);
  HWND Hwnd() const { return hwnd_; }
  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }
  // Ends the modal run with `code` (IDOK, IDCANCEL).
  void EndDialog(INT_PTR code);

 protected:
  // WM_INITDIALOG; return FALSE when the focus was set here.
  virtual BOOL OnInitDialog() { return TRUE; }
  // WM_COMMAND from a control or a key; true when handled. The defaults end the dialog on IDOK
  // and IDCANCEL (Enter and Esc).
  virtual bool OnCommand(int id, int notifyCode, HWND control);
  // Every other message; set `handled` and return the dialog procedure's result.
  virtual INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);

 private:
  static INT_PTR CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  int templateId_;
  HWND hwnd_ = nullptr;
};

// Text of a window (a control) and its setting, in UTF-16.
std::wstring WindowText(HWND hwnd);

}  // namespace tessaran
