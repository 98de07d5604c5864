// The change-password window. (Being written: only the frame for now.)
#include "Keltra.h"
#include "PageFrame.h"

namespace keltra {

GtkWidget* OnInitDialogSetPWD(Keltra& app, GtkWidget*) {
  GtkWidget* fixed = nullptr;
  GtkWidget* window = NewPageWindow(app, "Password management", "setpwd", &fixed);
  AddHeader(fixed);
  AddBottomRow(app, fixed);
  return window;
}

}  // namespace keltra
