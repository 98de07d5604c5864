// The owner-drawn button's state machine and drawing, and the in-place rename label's key handling,
// in a dialog of their own (ControlsTest.rc): messages are sent or posted to the controls and the
// dialog's message loop runs them through the dialog manager, as a page's would.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include "EditStatic.h"
#include "PngButton3.h"
#include "PngResource.h"

namespace {

// Ids from the test's resource script: the dialog, its three controls and the PNG pictures.
// kBroken and kMissing are ids whose load fails, as LoadPngResource's test checks.
constexpr int kDialog = 100;
constexpr int kButton = 1001, kLabel = 1002, kOtherEdit = 1003;
constexpr int kBlue = 11, kGreen = 12, kRed = 13, kBroken = 14, kMissing = 99;
// Pixels as read back from the canvas's 32-bit DIB, in 0x00RRGGBB order.
constexpr uint32_t kBluePixel = 0x0000FF, kGreenPixel = 0x00FF00, kRedPixel = 0x800000;

// A single GDI+ session for the whole process, started on first use; SetUp fails every test if it
// did not start.
GdiplusSession& Gdiplus() {
  static GdiplusSession session;
  return session;
}

struct Command {
  WPARAM wParam;
  LPARAM lParam;
};

// One dialog for the whole suite (taking a window down under Wine without a window manager costs
// seconds); each test attaches fresh controls to it.
class ControlsTest : public ::testing::Test {
 protected:
  // The modeless dialog is created once from template kDialog; if it fails, every test fails in
  // SetUp.
  static void SetUpTestSuite() {
    dialog_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kDialog), nullptr,
                                 &ControlsTest::DialogProc, 0);
  }
  static void TearDownTestSuite() {
    if (dialog_ != nullptr) DestroyWindow(dialog_);
    dialog_ = nullptr;
  }
  // current_ routes DialogProc's WM_COMMAND messages to the running test. Messages queued while
  // attaching are pumped and their commands dropped, so each test counts only its own.
  void SetUp() override {
    ASSERT_TRUE(Gdiplus().Started());
    ASSERT_NE(dialog_, nullptr);
    current_ = this;
    ASSERT_TRUE(button_.Attach(dialog_, kButton));
    // The callback records each rename request and answers with renameSucceeds_, which decides
    // whether the label keeps the new text.
    ASSERT_TRUE(label_.Attach(dialog_, kLabel, 3, [this](const std::wstring& text, int slot, int length) {
      renames_.push_back({text, slot, length});
      return renameSucceeds_;
    }));
    Pump();
    commands_.clear();
  }
  void TearDown() override {
    // A test may end with a held button still capturing the mouse; releasing it keeps the next
    // test's capture checks meaningful.
    ReleaseCapture();
    Pump();
    current_ = nullptr;
  }

  // Owner-draw requests go to ReflectDrawItem, which reports whether an attached button drew;
  // other messages are left to the default dialog handling.
  static INT_PTR CALLBACK DialogProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND) {
      if (current_ != nullptr) current_->commands_.push_back({wParam, lParam});
      return TRUE;
    }
    if (message == WM_DRAWITEM && ReflectDrawItem(lParam)) return TRUE;
    return FALSE;
  }

  // Runs what is queued through the dialog manager, as a page's message loop does.
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // IsDialogMessageW gives the dialog manager the first look at Enter, Esc and Tab. That is
      // how RenameKeys checks that those keys never reach the default or cancel button.
      if (dialog_ == nullptr || !IsDialogMessageW(dialog_, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }

  // Command messages that carry id as the whole command (a click), with the given origin: 0 for the
  // ones a control posts itself, non-zero for a standard control's own notification.
  int CommandsFrom(int id, bool fromStandardControl = false) const {
    int count = 0;
    for (const Command& c : commands_) {
      // A click the control posts itself carries lParam 0, while a standard button's BN_CLICKED
      // carries its window handle; BN_CLICKED is 0, so both have wParam equal to the id.
      if (c.wParam == static_cast<WPARAM>(id) && (c.lParam != 0) == fromStandardControl) ++count;
    }
    return count;
  }

  HWND Item(int id) const { return GetDlgItem(dialog_, id); }

  // Arguments of one rename callback: the new text, the slot given at Attach, and the length
  // passed.
  struct Rename {
    std::wstring text;
    int slot;
    int length;
  };

  // Static so that DialogProc, a static callback, can reach both the dialog and the running test.
  static inline HWND dialog_ = nullptr;
  static inline ControlsTest* current_ = nullptr;
  CPngButton3 button_;
  CEditStatic label_;
  // Every WM_COMMAND received since the last clear, keeping both parameters so its origin can be
  // told.
  std::vector<Command> commands_;
  std::vector<Rename> renames_;
  bool renameSucceeds_ = true;
};

// ---- the button ----

struct MouseStep {
  UINT message;
  int x, y;
};

// One mouse sequence and its expected result: the clicks posted, the picture shown afterwards, and
// whether the button still holds the capture.
struct ButtonCase {
  const char* name;
  bool disabled;
  std::vector<MouseStep> steps;
  int commands;
  CPngButton3::Picture picture;
  bool held = false;
};

TEST_F(ControlsTest, ButtonStateMachine) {
  // Coordinates are client-relative in the 120×40 button sized below, so x = 500 and x = -5 fall
  // outside it on the right and on the left.
  const MouseStep down{WM_LBUTTONDOWN, 10, 10}, upIn{WM_LBUTTONUP, 10, 10},
      upOutside{WM_LBUTTONUP, 500, 10}, upLeft{WM_LBUTTONUP, -5, 10},
      dbl{WM_LBUTTONDBLCLK, 10, 10}, hover{WM_MOUSEHOVER, 10, 10}, leave{WM_MOUSELEAVE, 0, 0},
      move{WM_MOUSEMOVE, 10, 10};
  // A double click counts twice because the second press arrives as WM_LBUTTONDBLCLK and acts as a
  // press. Leaving while held shows the normal picture but keeps the capture, and coming back
  // before the release still clicks.
  const std::vector<ButtonCase> cases = {
      {"click", false, {down, upIn}, 1, CPngButton3::kHover},
      {"released outside to the right", false, {down, upOutside}, 0, CPngButton3::kHover},
      {"released outside to the left", false, {down, upLeft}, 0, CPngButton3::kHover},
      {"double click", false, {down, upIn, dbl, upIn}, 2, CPngButton3::kHover},
      {"release without press", false, {upIn}, 0, CPngButton3::kHover},
      {"hover", false, {move, hover}, 0, CPngButton3::kHover},
      {"hover while held", false, {down, hover}, 0, CPngButton3::kPressed, true},
      {"leave while held", false, {down, leave}, 0, CPngButton3::kNormal, true},
      {"leave after hover", false, {hover, leave}, 0, CPngButton3::kNormal},
      {"held, left, back and released", false, {down, leave, hover, upIn}, 1, CPngButton3::kHover},
      {"disabled ignores a click", true, {move, hover, down, upIn}, 0, CPngButton3::kDisabled},
      {"disabled ignores a double click", true, {down, upIn, dbl, upIn}, 0, CPngButton3::kDisabled},
  };
  // The window is sized once; each case attaches a fresh CPngButton3 to it, so no state carries
  // over from the previous case.
  SetWindowPos(button_.Handle(), nullptr, 0, 0, 120, 40, SWP_NOMOVE | SWP_NOZORDER);
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.name);
    CPngButton3 button;
    ASSERT_TRUE(button.Attach(dialog_, kButton));
    button.SetButtonImages(kBlue, kGreen, kRed, kBlue);
    if (c.disabled) button.SetButtonEnabled(false);
    commands_.clear();
    for (const MouseStep& s : c.steps) {
      // The move is sent without MK_LBUTTON so it is not a drag; every other step reports the left
      // button as down.
      SendMessageW(button.Handle(), s.message, s.message == WM_MOUSEMOVE ? 0 : MK_LBUTTON,
                   MAKELPARAM(s.x, s.y));
      // A press on an enabled button must take the capture at once, before the release arrives.
      if (s.message == WM_LBUTTONDOWN && !c.disabled) {
        EXPECT_EQ(GetCapture(), button.Handle());
      }
    }
    // Clicks are posted rather than sent, so they can only be counted after the queue is pumped.
    Pump();
    EXPECT_EQ(CommandsFrom(kButton), c.commands);
    EXPECT_EQ(CommandsFrom(kButton, true), 0) << "the standard button's own click came through";
    EXPECT_EQ(button.CurrentPicture(), c.picture);
    EXPECT_EQ(button.Held(), c.held);
    EXPECT_EQ(GetCapture() == button.Handle(), c.held);
    // Frees any capture the case left held, so the next case starts without one.
    ReleaseCapture();
  }
}

TEST_F(ControlsTest, ButtonEnabledFlagAndPictures) {
  // As DrawsTheCurrentPicture shows, the first three ids are the normal, hover and pressed
  // pictures.
  button_.SetButtonImages(kBlue, kGreen, kRed, kBlue);
  SendMessageW(button_.Handle(), WM_MOUSEHOVER, 0, 0);
  ASSERT_EQ(button_.CurrentPicture(), CPngButton3::kHover);
  button_.SetButtonEnabled(true);  // unchanged: nothing happens
  EXPECT_EQ(button_.CurrentPicture(), CPngButton3::kHover);
  // Disabling changes only the control's own flag and picture; the window stays enabled, so it
  // still gets mouse messages and ignores them itself.
  button_.SetButtonEnabled(false);
  EXPECT_FALSE(button_.ButtonEnabled());
  EXPECT_EQ(button_.CurrentPicture(), CPngButton3::kDisabled);
  EXPECT_TRUE(IsWindowEnabled(button_.Handle()));  // the window's own state is not touched
  // Enabling again shows the normal picture, not the hover picture shown before disabling.
  button_.SetButtonEnabled(true);
  EXPECT_EQ(button_.CurrentPicture(), CPngButton3::kNormal);
  SendMessageW(button_.Handle(), WM_MOUSEHOVER, 0, 0);
  // After new images are set, the normal picture is expected even though a hover came just before.
  button_.SetButtonImages(kGreen, kGreen, kGreen, kGreen);
  EXPECT_EQ(button_.CurrentPicture(), CPngButton3::kNormal);
}

TEST_F(ControlsTest, LoadPngResource) {
  std::unique_ptr<Gdiplus::Bitmap> picture;
  // Returns 1 with the decoded bitmap; it returns 0 and leaves the pointer empty both for a
  // missing resource and for one that does not decode.
  EXPECT_EQ(LoadPngResource(kBlue, picture), 1);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->GetWidth(), 120u);
  EXPECT_EQ(picture->GetHeight(), 40u);
  EXPECT_EQ(LoadPngResource(kMissing, picture), 0);
  EXPECT_FALSE(picture);
  EXPECT_EQ(LoadPngResource(kBroken, picture), 0);
  EXPECT_FALSE(picture);
}

TEST(CaptionLayout, CentresTheMeasuredTextInTheBox) {
  struct Case {
    RECT box;
    int textHeight;
    LONG top, bottom;
  };
  // Each side moves in by (box height − text height) / 2, truncated towards zero. For 41 − 16 = 25
  // that is 12, so the top is 12 and the bottom 41 − 12 = 29, and the odd row stays at the bottom.
  const Case cases[] = {
      {{0, 0, 100, 40}, 16, 12, 28},    // even difference
      {{0, 0, 100, 41}, 16, 12, 29},    // odd difference: rounded towards zero
      {{5, 10, 50, 50}, 40, 10, 50},    // exactly fits
      {{0, 0, 100, 20}, 35, -7, 27},    // taller than the box: grows by -15/2 = -7 each side
      {{0, 0, 100, 40}, 0, 20, 20},     // empty caption
  };
  for (const Case& c : cases) {
    const RECT r = CentreCaptionVertically(c.box, c.textHeight);
    EXPECT_EQ(r.top, c.top);
    EXPECT_EQ(r.bottom, c.bottom);
    EXPECT_EQ(r.left, c.box.left);
    EXPECT_EQ(r.right, c.box.right);
  }
}

// A white 32-bit picture the button draws into through the parent's draw request.
class Canvas {
 public:
  // A memory DC over a 32-bit top-down DIB section whose bits the test reads directly. It also
  // holds a 16-pixel Tahoma font without antialiasing, so caption ink has hard edges.
  Canvas(int width, int height) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<uint32_t*>(bits);
    oldBitmap_ = SelectObject(dc_, bitmap_);
    font_ = CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                        DEFAULT_PITCH, L"Tahoma");
    oldFont_ = SelectObject(dc_, font_);
    // Filled white so that any darker pixel is ink from the drawing.
    for (int i = 0; i < width * height; ++i) bits_[i] = 0xFFFFFF;
  }
  ~Canvas() {
    // The original objects go back into the DC before the font and bitmap are deleted, since GDI
    // objects still selected into a DC must not be deleted.
    SelectObject(dc_, oldFont_);
    SelectObject(dc_, oldBitmap_);
    DeleteObject(font_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  // Builds the owner-draw request the parent would receive and passes it to ReflectDrawItem
  // directly. GdiFlush pushes any batched GDI drawing into the bits before they are read.
  bool DrawButton(HWND button, int id) {
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = static_cast<UINT>(id);
    item.itemAction = ODA_DRAWENTIRE;
    item.hwndItem = button;
    item.hDC = dc_;
    item.rcItem = RECT{0, 0, width_, height_};
    const bool drawn = ReflectDrawItem(reinterpret_cast<LPARAM>(&item));
    GdiFlush();
    return drawn;
  }
  // Masks off the top byte so results compare as 0x00RRGGBB.
  uint32_t At(int x, int y) const { return bits_[y * width_ + x] & 0xFFFFFF; }
  int LineHeight() const {
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc_, &metrics);
    return metrics.tmHeight;
  }
  // Rows holding a pixel whose darkest channel is at most `level`: first and last, or -1.
  std::pair<int, int> InkRows(int level) const {
    // The check uses the largest channel, so a pixel counts only when all three channels are at
    // most level; saturated colours such as pure blue do not count.
    int first = -1, last = -1;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const uint32_t p = At(x, y);
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (std::max({r, g, b}) <= level) {
          if (first < 0) first = y;
          last = y;
          break;
        }
      }
    }
    return {first, last};
  }
  // The darkest channel value anywhere (255 for a blank canvas).
  int Darkest() const {
    // Takes the minimum over all three channels of every pixel, ignoring the top byte.
    int darkest = 255;
    for (int i = 0; i < width_ * height_; ++i) {
      const uint32_t p = bits_[i];
      darkest = std::min({darkest, static_cast<int>((p >> 16) & 0xFF),
                          static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)});
    }
    return darkest;
  }

 private:
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr, oldFont_ = nullptr;
  HFONT font_ = nullptr;
  uint32_t* bits_ = nullptr;
};

TEST_F(ControlsTest, DrawsTheCurrentPicture) {
  SetWindowPos(button_.Handle(), nullptr, 0, 0, 120, 40, SWP_NOMOVE | SWP_NOZORDER);
  button_.SetButtonImages(kBlue, kGreen, kRed, kBlue);
  struct Step {
    UINT message;
    uint32_t pixel;
  };
  // The first step sends nothing, to check the normal picture. The press leaves the mouse
  // captured, so the capture is released after the loop.
  const Step steps[] = {{0, kBluePixel},
                        {WM_MOUSEHOVER, kGreenPixel},
                        {WM_LBUTTONDOWN, kRedPixel},
                        {WM_MOUSELEAVE, kBluePixel}};
  for (const Step& s : steps) {
    if (s.message != 0) SendMessageW(button_.Handle(), s.message, 0, MAKELPARAM(5, 5));
    // A fresh canvas for each step, so only that step's drawing is checked, at two opposite
    // corners to show the picture covers the whole button.
    Canvas canvas(120, 40);
    ASSERT_TRUE(canvas.DrawButton(button_.Handle(), kButton));
    EXPECT_EQ(canvas.At(2, 2), s.pixel) << "after message " << s.message;
    EXPECT_EQ(canvas.At(117, 37), s.pixel);
  }
  ReleaseCapture();
}

TEST_F(ControlsTest, CaptionWithoutPicturesAndDisabledColour) {
  SetWindowPos(button_.Handle(), nullptr, 0, 0, 120, 40, SWP_NOMOVE | SWP_NOZORDER);
  // All four ids are missing, so the button has no pictures and draws only its caption, if it has
  // one.
  button_.SetButtonImages(kMissing, kMissing, kMissing, kMissing);
  {
    Canvas blank(120, 40);
    ASSERT_TRUE(blank.DrawButton(button_.Handle(), kButton));
    EXPECT_EQ(blank.Darkest(), 255);  // no picture, no caption: nothing drawn
  }
  button_.SetButtonText(L"Next");
  {
    Canvas canvas(120, 40);
    ASSERT_TRUE(canvas.DrawButton(button_.Handle(), kButton));
    EXPECT_LT(canvas.Darkest(), 64);  // the caption in the context's (black) text colour
  }
  button_.SetButtonEnabled(false);
  {
    Canvas canvas(120, 40);
    ASSERT_TRUE(canvas.DrawButton(button_.Handle(), kButton));
    // A disabled caption is drawn in a fixed lighter colour, so the darkest channel rises from
    // below 64 to exactly this value.
    EXPECT_EQ(canvas.Darkest(), 181);
  }
}

TEST_F(ControlsTest, TwoLineCaptionIsCentredVertically) {
  constexpr int kWidth = 100, kHeight = 120;
  SetWindowPos(button_.Handle(), nullptr, 0, 0, kWidth, kHeight, SWP_NOMOVE | SWP_NOZORDER);
  // The caption does not fit 100 pixels on one line, so it wraps. Its ink must span more than 1.2
  // lines and fewer than 2.5, with the gaps above and below equal to within a third of a line.
  button_.SetButtonText(L"Remove fingerprint");
  Canvas canvas(kWidth, kHeight);
  ASSERT_TRUE(canvas.DrawButton(button_.Handle(), kButton));
  const int line = canvas.LineHeight();
  // Level 100 counts only pixels dark in every channel, so light edge pixels do not stretch the
  // measured ink.
  const auto [first, last] = canvas.InkRows(100);
  ASSERT_GE(first, 0);
  const int inkHeight = last - first + 1;
  EXPECT_GT(inkHeight, line * 6 / 5) << "the caption wraps to two lines";
  EXPECT_LT(inkHeight, line * 2 + line / 2);
  const int above = first, below = kHeight - 1 - last;
  EXPECT_GE(above, line) << "not drawn at the top";
  EXPECT_LE(std::abs(above - below), line / 3) << "above " << above << ", below " << below;
}

TEST_F(ControlsTest, CaptionRectangleBoundsTheCaption) {
  SetWindowPos(button_.Handle(), nullptr, 0, 0, 120, 60, SWP_NOMOVE | SWP_NOZORDER);
  // The caption rectangle is the lower half, rows 30 to 59, so no ink may appear above row 30.
  button_.SetButtonText(L"OK", RECT{0, 30, 120, 60});
  Canvas canvas(120, 60);
  ASSERT_TRUE(canvas.DrawButton(button_.Handle(), kButton));
  const auto [first, last] = canvas.InkRows(100);
  EXPECT_GE(first, 30);
  EXPECT_LT(last, 60);
}

TEST_F(ControlsTest, DetachedButtonNoLongerDrawsOrClicks) {
  // A second CPngButton3 attached to the same window draws it while that object lives. Once it is
  // gone and button_ is detached, no button is attached and the draw request is refused.
  HWND handle = button_.Handle();
  {
    CPngButton3 scoped;
    ASSERT_TRUE(scoped.Attach(dialog_, kButton));
    Canvas canvas(20, 20);
    EXPECT_TRUE(canvas.DrawButton(handle, kButton));
  }
  button_.Detach();
  Canvas canvas(20, 20);
  EXPECT_FALSE(canvas.DrawButton(handle, kButton));
}

// ---- the rename label ----

TEST_F(ControlsTest, DoubleClickOpensTheEditBox) {
  label_.SetText(L"Finger 1");
  // The double-click opens a focused edit child with id kEditId over the label, holding the
  // label's whole text selected, from 0 to 8.
  SendMessageW(label_.Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 3));
  HWND edit = GetDlgItem(label_.Handle(), CEditStatic::kEditId);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit, label_.EditHandle());
  EXPECT_EQ(GetFocus(), edit);
  wchar_t text[32] = {};
  GetWindowTextW(edit, text, 32);
  EXPECT_STREQ(text, L"Finger 1");
  DWORD from = 1, to = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  EXPECT_EQ(from, 0u);
  EXPECT_EQ(to, 8u);
  EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 14);
  const LONG_PTR style = GetWindowLongPtrW(edit, GWL_STYLE);
  EXPECT_EQ(style & (ES_CENTER | ES_AUTOHSCROLL | WS_BORDER), ES_CENTER | ES_AUTOHSCROLL | WS_BORDER);
  EXPECT_TRUE(GetWindowLongPtrW(edit, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  RECT labelBox{}, editBox{};
  GetClientRect(label_.Handle(), &labelBox);
  GetWindowRect(edit, &editBox);
  // The edit box's outer size equals the label's client size, so it covers the label exactly.
  EXPECT_EQ(editBox.right - editBox.left, labelBox.right);
  EXPECT_EQ(editBox.bottom - editBox.top, labelBox.bottom);
  // Without SS_NOTIFY, a static control passes mouse clicks through to its parent, so the label
  // needs it to get the double-click.
  EXPECT_TRUE(GetWindowLongPtrW(label_.Handle(), GWL_STYLE) & SS_NOTIFY);

  // Characters are posted and pumped like typed input; the edit control drops those past its
  // limit, so 20 keystrokes leave exactly kNameLimit.
  for (int i = 0; i < 20; ++i) PostMessageW(edit, WM_CHAR, L'a' + i, 1);
  Pump();
  EXPECT_EQ(GetWindowTextLengthW(edit), CEditStatic::kNameLimit);
}

// How a rename ends: Enter or Esc as real key presses; a stray Enter key-down followed by Delete
// or Ctrl+A and then a focus change; or a focus change alone.
enum class Ending { kEnter, kEscape, kDeleteThenAway, kCtrlThenAway, kAway };

struct RenameCase {
  const char* name;
  Ending ending;
  bool succeeds;
  bool renamed;
};

void PostKey(HWND target, UINT key) {
  // The lParam holds a repeat count of 1 and the scan code in bits 16 to 23; the key-up also sets
  // bits 30 and 31, previous state and transition.
  const LPARAM lParam = 1 | (static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16);
  // Posted, not sent, so the keys pass through Pump's IsDialogMessageW like real input.
  PostMessageW(target, WM_KEYDOWN, key, lParam);
  PostMessageW(target, WM_KEYUP, key, lParam | (3LL << 30));
}

TEST_F(ControlsTest, RenameKeys) {
  const RenameCase cases[] = {
      {"Enter, rename succeeds", Ending::kEnter, true, true},
      {"Enter, rename fails", Ending::kEnter, false, true},
      {"Esc", Ending::kEscape, true, false},
      {"Enter key-down, Delete, then focus elsewhere", Ending::kDeleteThenAway, true, false},
      {"Enter key-down, Ctrl+A, then focus elsewhere", Ending::kCtrlThenAway, true, false},
      {"focus elsewhere without Enter", Ending::kAway, true, false},
  };
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.name);
    label_.SetText(L"Finger 3");
    renames_.clear();
    commands_.clear();
    renameSucceeds_ = c.succeeds;
    SendMessageW(label_.Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 3));
    HWND edit = GetDlgItem(label_.Handle(), CEditStatic::kEditId);
    ASSERT_NE(edit, nullptr);
    // Typing replaces the fully selected "Finger 3", leaving "Thumb", 5 characters.
    for (wchar_t ch : std::wstring(L"Thumb")) PostMessageW(edit, WM_CHAR, ch, 1);
    Pump();
    // A key-down of Enter whose character never came (as with Ctrl held): a later special key
    // replaces it as the last one, so the rename is off again.
    if (c.ending == Ending::kDeleteThenAway || c.ending == Ending::kCtrlThenAway) {
      // Sent straight to the edit, bypassing the dialog manager, so the edit sees an Enter
      // key-down with no character after it.
      SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 1);
    }
    switch (c.ending) {
      case Ending::kEnter:
        PostKey(edit, VK_RETURN);
        break;
      case Ending::kEscape:
        PostKey(edit, VK_ESCAPE);
        break;
      case Ending::kDeleteThenAway:
        PostKey(edit, VK_DELETE);
        break;
      case Ending::kCtrlThenAway: {
        // Ctrl is marked down in the thread's key state only around the sent key-down; the saved
        // state is restored so later cases see no Ctrl.
        BYTE keys[256] = {}, saved[256] = {};
        GetKeyboardState(saved);
        std::copy(saved, saved + 256, keys);
        keys[VK_CONTROL] = keys[VK_LCONTROL] = 0x80;
        SetKeyboardState(keys);
        SendMessageW(edit, WM_KEYDOWN, 'A', 1);
        SetKeyboardState(saved);
        break;
      }
      case Ending::kAway:
        break;
    }
    Pump();
    // Endings that did not close the box are finished by moving the focus to the other edit
    // control, as a user clicking away would.
    if (IsWindow(edit)) {
      SetFocus(Item(kOtherEdit));
      Pump();
    }
    EXPECT_FALSE(IsWindow(edit)) << "the edit box ends with the focus";
    EXPECT_EQ(label_.EditHandle(), nullptr);
    // A rename reaches the callback even when the callback then fails; the label shows the new
    // text only if the callback returned true.
    if (c.renamed) {
      ASSERT_EQ(renames_.size(), 1u);
      EXPECT_EQ(renames_[0].text, L"Thumb");
      EXPECT_EQ(renames_[0].slot, 3);
      EXPECT_EQ(renames_[0].length, 5);
    } else {
      EXPECT_TRUE(renames_.empty());
    }
    const std::wstring expected = c.renamed && c.succeeds ? L"Thumb" : L"Finger 3";
    // Both the stored text and the window text are checked, since a failed or cancelled rename
    // must leave both unchanged.
    EXPECT_EQ(label_.Text(), expected);
    wchar_t shown[32] = {};
    GetWindowTextW(label_.Handle(), shown, 32);
    EXPECT_EQ(std::wstring(shown), expected);
    EXPECT_EQ(CommandsFrom(IDOK), 0) << "Enter reached the dialog's default button";
    EXPECT_EQ(CommandsFrom(IDCANCEL), 0) << "Esc closed the dialog";
  }
}

TEST_F(ControlsTest, LabelLifetime) {
  label_.SetText(L"Finger 3");
  SetWindowPos(label_.Handle(), nullptr, 0, 0, 150, 20, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(label_.Text(), L"");  // a resize clears the name; the page sets it again
  EXPECT_EQ(GetWindowTextLengthW(label_.Handle()), 0);

  label_.SetText(L"Finger 3");
  SendMessageW(label_.Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 3));
  HWND edit = label_.EditHandle();
  ASSERT_NE(edit, nullptr);
  label_.Detach();  // a page going away mid-rename: the box goes, nothing is renamed
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_TRUE(renames_.empty());
  // After Detach the label window remains, but a double-click on it no longer opens a box.
  SendMessageW(Item(kLabel), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 3));
  EXPECT_EQ(GetDlgItem(Item(kLabel), CEditStatic::kEditId), nullptr);

  // A page that closes mid-rename (the disk was pulled out): its windows go first, then its objects.
  HWND page = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kDialog), nullptr,
                                 &ControlsTest::DialogProc, 0);
  ASSERT_NE(page, nullptr);
  CEditStatic pageLabel;
  ASSERT_TRUE(pageLabel.Attach(page, kLabel, 5, [this](const std::wstring& text, int slot, int length) {
    renames_.push_back({text, slot, length});
    return true;
  }));
  pageLabel.SetText(L"Finger 5");
  SendMessageW(pageLabel.Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 3));
  ASSERT_NE(pageLabel.EditHandle(), nullptr);
  // Destroying the dialog takes the label and its edit box down while pageLabel still exists. Once
  // the resulting messages are pumped, the label must have cleared both handles and reported no
  // rename.
  DestroyWindow(page);
  Pump();
  EXPECT_EQ(pageLabel.EditHandle(), nullptr);
  EXPECT_EQ(pageLabel.Handle(), nullptr);
  EXPECT_TRUE(renames_.empty());
}

}  // namespace
