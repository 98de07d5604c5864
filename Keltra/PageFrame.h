// The frame every large page shares: an 880x540 window centred on the screen with the background
// picture scaled to it, the header, picture-faced buttons and the bottom row (the AES icon, the
// unit label and the version label); and the language menu of the agreement and login windows.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace keltra {

class Keltra;

inline constexpr int kPageWidth = 880;
inline constexpr int kPageHeight = 540;
inline constexpr const char* kVersionLabel = " V1.3";
inline constexpr const char* kHeaderText = "Tessaran Ostrel HDD";

// Gives a window its own class name (WM_CLASS instance "zarnet-<what>", class "Zarnet"), distinct
// for each kind of window, so that a test finds it whatever its title says.
void NameWindow(GtkWidget* window, const char* what);

// Scales the picture at `path` to width x height (bilinear) and makes it the window's background
// pixmap (alpha threshold `alpha`). A missing picture leaves the window as it is.
void change_background(GtkWidget* window, int width, int height, const std::string& path, int alpha);

// A page window: 880x540, centred, titled, named, with the background picture. Its content is a
// GtkFixed (returned in `fixed`) so that pages place widgets at the coordinates they need.
GtkWidget* NewPageWindow(Keltra& app, const char* title, const char* name, GtkWidget** fixed);

// The header label "Tessaran Ostrel HDD" in "Sans" 22, 400x120, placed at (x, y).
GtkWidget* AddHeader(GtkWidget* fixed, int x = 20, int y = 0);

// A picture-faced button (no relief, no border): the face picture drawn at the button's size with
// the caption centred on it. A missing picture leaves a plain button with its caption.
GtkWidget* PictureButton(Keltra& app, const std::string& caption, const char* face, int width, int height);
inline constexpr const char* kFaceNormal = "res/Button_Temp/TEMP_NOR.PNG";  // 120x40
inline constexpr const char* kFaceWide = "res/Button/WideBtn.png";          // 145x62
inline constexpr const char* kFaceLong = "res/Button_Temp/Long_BtnTemp.png";  // 140x38
// Changes a picture button's caption.
void SetButtonCaption(GtkWidget* button, const std::string& caption);

// The bottom row at y = 480: the AES icon (100x50), the unit label " Removable Disk:(X:)" of the
// current disk (width `unitWidth`) and the version label. Returns the unit label, which the
// program also remembers as the current page's (Keltra::SetUnitLabel).
GtkWidget* AddBottomRow(Keltra& app, GtkWidget* fixed, int unitWidth = 550);
// The window data key under which a page keeps its unit label.
inline constexpr const char* kUnitLabelKey = "unit-label";
// The unit label's two texts: a page's own label reads " Removable Disk:(X:)"; a search that has
// just found the disk (the start's search, the device-change worker, a reset's return) writes
// " Remove Disk:(X:)". Without a letter the brackets stay empty.
enum class UnitLabel { kPage, kFound };
std::string UnitLabelText(char letter, UnitLabel kind);

// A label with the text, wrapped to `width` when it is positive.
GtkWidget* NewLabel(const std::string& text, int width = -1);

// The right-click language menu: the seven language names; a choice loads the language, stores
// it in the language file and calls `refresh` (the window then updates its texts).
void AttachLanguageMenu(GtkWidget* window, std::function<void()> refresh);

}  // namespace keltra
