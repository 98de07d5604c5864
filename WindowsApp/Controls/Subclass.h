// Attaching a control object to a dialog's control window through a window subclass.
#pragma once

#include <windows.h>
#include <commctrl.h>

// Subclasses the dialog's control id with proc, passing self as the reference data. The control's
// window, or null when the dialog has no such control or the subclass cannot be installed.
inline HWND SubclassDialogItem(HWND dialog, int id, SUBCLASSPROC proc, UINT_PTR subclassId,
                               void* self) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return nullptr;
  if (!SetWindowSubclass(control, proc, subclassId, reinterpret_cast<DWORD_PTR>(self))) return nullptr;
  return control;
}

// Removes the subclass from a window that still exists and forgets the window.
inline void RemoveSubclass(HWND& control, SUBCLASSPROC proc, UINT_PTR subclassId) {
  if (control != nullptr && IsWindow(control)) RemoveWindowSubclass(control, proc, subclassId);
  control = nullptr;
}
