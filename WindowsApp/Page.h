// What every page of the Windows program shares: the picture-faced look (the background picture
// over the whole window, the small picture at (35, 470) in 55x40, pure red as the transparent
// colour key), controls placed in pixels relative to the background, statics drawn on a hollow
// brush in their own colours, the drive label that follows the disk, the owner-drawn buttons'
// drawing, and a page that drags wherever it is pressed.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>

#include "DialogBase.h"
#include "KeltraApp.h"
#include "PngButton3.h"

namespace tessaran {

class CPage : public CDialogBase {
 public:
  CPage(int templateId, CKeltraApp& app) : CDialogBase(templateId), app_(app) {}

  // Where the page appears (the screen rectangle the previous page left); none: where the
  // template puts it.
  void SetPosition(const RECT& rect) { position_ = rect; }
  // The page's screen rectangle when it was left, for the next page.
  const RECT& LeftAt() const { return leftAt_; }

 protected:
  // kPlaced: the position given by SetPosition, else centred on the work area. kSizeOnly: the
  // window stays where its template put it (the agreement page).
  enum class Placement { kPlaced, kSizeOnly };
  // Window title, size of the background picture, and the placement.
  void SetUpWindow(const wchar_t* title, Placement placement = Placement::kPlaced);
  // Background size (W, H); 880x540 when the picture is missing.
  int W() const;
  int H() const;
  // Size, then position, as the page layouts give them.
  void Place(int id, int width, int height, int x, int y) const;
  void SetText(int id, const std::wstring& text) const;
  std::wstring Text(int id) const;
  void SetFont(int id, HFONT font) const;
  // The control draws its text on the page's background in `colour`, or its default colour.
  void SetTransparent(int id, std::optional<COLORREF> colour = std::nullopt) { transparent_[id] = colour; }
  // "%s:(%c:)" from the label's own text and the current letter, when one is current.
  void AppendDriveLetter(int id) const;
  // Takes over the owner-drawn button `id` with its pictures (normal, hover, pressed, disabled;
  // the pages' standard set unless given) and the button caption `caption` of the language.
  void AttachButton(CPngButton3& button, int id, int caption, std::array<int, 4> pictures = {227, 226, 228, 227}) const;
  // Pure red becomes transparent.
  void MakeLayered() const;
  // Remembers the screen rectangle as LeftAt().
  void RememberRect();

  // Paints the background and the small picture; pages with more to paint override it.
  virtual void Paint(Gdiplus::Graphics& graphics);
  // The page answers as its caption for a press anywhere on it (drag); false: the page handles
  // its own presses.
  virtual bool DragsAnywhere() const { return true; }

  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  CKeltraApp& app_;

 private:
  std::optional<RECT> position_;
  RECT leftAt_{};
  std::map<int, std::optional<COLORREF>> transparent_;
};

}  // namespace tessaran
