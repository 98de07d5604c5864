// A push button drawn from four PNG pictures (normal, hover, pressed, disabled) with a caption on
// top. The dialog declares the button owner-drawn; the page attaches a CPngButton3 to it and hands
// the WM_DRAWITEM it receives to ReflectDrawItem. A click reaches the page as
// WM_COMMAND (control number, 0), posted when the left button comes up inside the button after it
// went down on it.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <array>
#include <memory>
#include <string>

// The message a parent's WM_DRAWITEM is reflected to (lParam: the DRAWITEMSTRUCT).
constexpr UINT kMsgReflectedDrawItem = WM_USER + 0x1c00 + WM_DRAWITEM;

// Sends the DRAWITEMSTRUCT of a parent's WM_DRAWITEM to the control's own window. True when the
// control drew itself (the parent then answers TRUE).
bool ReflectDrawItem(LPARAM drawItem);

// Where the caption goes: box with its top moved down and its bottom moved up each by half of
// (box height - text height), rounded towards zero.
RECT CentreCaptionVertically(const RECT& box, int textHeight);

class CPngButton3 {
 public:
  enum Picture { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };
  static constexpr COLORREF kDisabledCaptionColour = RGB(181, 181, 181);

  CPngButton3() = default;
  virtual ~CPngButton3();
  CPngButton3(const CPngButton3&) = delete;
  CPngButton3& operator=(const CPngButton3&) = delete;

  // Subclasses the dialog's owner-drawn button id; false when the dialog has no such control.
  bool Attach(HWND dialog, int id);
  void Detach();
  HWND Handle() const { return hwnd_; }

  // Frees the pictures held and loads the four PNG resources; a missing one stays empty.
  void SetButtonImages(int normal, int hover, int pressed, int disabled);
  // An all-zero rectangle puts the caption in the whole client area.
  void SetButtonText(const std::wstring& caption, RECT rect = RECT{});
  virtual void SetButtonEnabled(bool enabled);
  bool ButtonEnabled() const { return enabled_; }

  Picture CurrentPicture() const { return current_; }
  bool Held() const { return held_; }
  bool Hovering() const { return hovering_; }
  const std::wstring& Caption() const { return caption_; }

 protected:
  virtual void DrawItem(const DRAWITEMSTRUCT& item);

 private:
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR subclassId, DWORD_PTR self);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Show(Picture picture);
  void Repaint() const;

  HWND hwnd_ = nullptr;
  int id_ = 0;
  bool enabled_ = true;
  bool held_ = false;
  bool hovering_ = false;
  std::array<std::unique_ptr<Gdiplus::Bitmap>, 4> pictures_;
  Picture current_ = kNormal;
  std::wstring caption_;
  RECT captionRect_{};
};
