// The login window. (Being written: only the frame for now.)
#include "Keltra.h"
#include "PageFrame.h"

namespace keltra {

GtkWidget* OnInitDialogLogin(Keltra& app) {
  GtkWidget* fixed = nullptr;
  GtkWidget* window = NewPageWindow(app, "Login", "login", &fixed);
  AddHeader(fixed);
  AddBottomRow(app, fixed);
  return window;
}

}  // namespace keltra
