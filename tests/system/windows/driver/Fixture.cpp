// A small window for the driver's own test: the kinds of controls the program's pages use, each
// reporting what reached it in the status text 1005.
//   1000 edit: Enter in it reports "enter:<text>"          1001 button: asks "<edit text>" (OK/Cancel)
//   1002 auto check box                                      1003 list box, 1004 combo box (3 rows each)
//   1005 status text                                         double click in the window: "dbl x,y"
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Builds one top-level window holding an edit, a push button, a check box, a list box, a combo box
// and a status text, and shows what each control receives by setting the status text through
// Report. wWinMain registers the class, creates the children and subclasses the edit so EditProc
// sees Enter before the default edit procedure does. It then pumps messages until WM_DESTROY posts
// the quit. WindowProc reports the button, check box and combo selection; list box notifications
// and other combo notifications reach WM_COMMAND and are dropped without a report.
constexpr int kEdit = 1000, kAsk = 1001, kBox = 1002, kList = 1003, kCombo = 1004, kStatus = 1005;
// Holds the edit's original window procedure as returned by SetWindowLongPtrW in wWinMain;
// EditProc forwards every message it does not handle to it, so it must be set before the edit gets
// input.
WNDPROC g_editProc = nullptr;

void Report(HWND window, const std::wstring& text) { SetDlgItemTextW(window, kStatus, text.c_str()); }

LRESULT CALLBACK EditProc(HWND edit, UINT message, WPARAM w, LPARAM l) {
  // Only key-down of Enter is taken, and returning 0 keeps the default edit procedure from seeing
  // it; text past 63 characters is cut by the 64-element buffer.
  if (message == WM_KEYDOWN && w == VK_RETURN) {
    wchar_t text[64] = {};
    GetWindowTextW(edit, text, 64);
    Report(GetParent(edit), std::wstring(L"enter:") + text);
    return 0;
  }
  return CallWindowProcW(g_editProc, edit, message, w, l);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(w) == kAsk) {
        wchar_t text[64] = {};
        GetDlgItemTextW(window, kEdit, text, 64);
        // MessageBoxW runs a modal loop, so the status changes only after the box closes; any
        // result but IDOK, including closing the box, reports cancel.
        const int answer = MessageBoxW(window, text, L"Hint", MB_OKCANCEL);
        Report(window, answer == IDOK ? L"ok" : L"cancel");
      } else if (LOWORD(w) == kBox) {
        // An auto check box toggles itself before the parent gets its notification, so the state
        // read here is already the new one.
        Report(window, IsDlgButtonChecked(window, kBox) == BST_CHECKED ? L"checked" : L"unchecked");
      } else if (LOWORD(w) == kCombo && HIWORD(w) == CBN_SELCHANGE) {
        // CB_GETCURSEL gives the zero-based row, so picking the third row reports combo:2.
        Report(window, L"combo:" + std::to_wstring(SendDlgItemMessageW(window, kCombo, CB_GETCURSEL, 0, 0)));
      }
      return 0;
    case WM_LBUTTONDBLCLK: {
      wchar_t text[32];
      // Coordinates go through short, as GET_X_LPARAM does, so a negative position keeps its sign
      // instead of reading as a large number.
      std::swprintf(text, 32, L"dbl %d,%d", static_cast<int>(static_cast<short>(LOWORD(l))),
                    static_cast<int>(static_cast<short>(HIWORD(l))));
      Report(window, text);
      return 0;
    }
    case WM_DESTROY:
      // Makes GetMessageW in wWinMain return 0, which ends its loop.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

HWND Child(HWND parent, const wchar_t* kind, const wchar_t* text, DWORD style, int id, int x, int y, int width,
           int height) {
  // The control id travels in the menu parameter, which is where GetDlgItemTextW and
  // SetDlgItemTextW look it up.
  return CreateWindowW(kind, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height, parent,
                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  WNDCLASSW type{};
  type.lpfnWndProc = WindowProc;
  type.hInstance = instance;
  type.lpszClassName = L"zarnet-driver-fixture";
  // Without CS_DBLCLKS a double click arrives as two WM_LBUTTONDOWN messages and WM_LBUTTONDBLCLK
  // never comes.
  type.style = CS_DBLCLKS;
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&type);
  const HWND window = CreateWindowW(type.lpszClassName, L"FIXTURE", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 420,
                                    300, nullptr, nullptr, instance, nullptr);
  const HWND edit = Child(window, L"EDIT", L"", WS_BORDER | ES_AUTOHSCROLL, kEdit, 10, 10, 200, 24);
  g_editProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditProc)));
  Child(window, L"BUTTON", L"Ask", BS_PUSHBUTTON, kAsk, 220, 10, 80, 24);
  Child(window, L"BUTTON", L"Box", BS_AUTOCHECKBOX, kBox, 310, 10, 80, 24);
  const HWND list = Child(window, L"LISTBOX", L"", WS_BORDER | LBS_NOTIFY, kList, 10, 44, 150, 80);
  const HWND combo = Child(window, L"COMBOBOX", L"", CBS_DROPDOWNLIST, kCombo, 170, 44, 150, 120);
  for (const wchar_t* row : {L"first", L"zweite", L"第三"}) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row));
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row));
  }
  // Preselects row 0; selection set by message sends no CBN_SELCHANGE, so the status still shows -
  // at start.
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  Child(window, L"STATIC", L"-", 0, kStatus, 10, 140, 300, 24);
  MSG message;
  // GetMessageW returns -1 on error, and the > 0 test ends the loop then as well as on WM_QUIT.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
