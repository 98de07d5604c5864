// The fingerprint page. (Being written: only the frame for now.)
#include "Keltra.h"
#include "PageFrame.h"

namespace keltra {

GtkWidget* OnInitDialogFPMGTDlg(Keltra& app) {
  GtkWidget* fixed = nullptr;
  GtkWidget* window = NewPageWindow(app, "", "fingerprints", &fixed);
  AddHeader(fixed);
  AddBottomRow(app, fixed, 350);
  return window;
}

}  // namespace keltra
