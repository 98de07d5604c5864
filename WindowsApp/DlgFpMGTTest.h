// The fingerprint page (FPMGTTEST): the module's eight slots as two rows of four tiles with each
// occupied slot's name under its tile. A click on an occupied tile selects it; the name labels
// rename in place (double click); Add runs the enrollment page, Delete removes the selected
// fingerprint, "Change Password" runs the password page. The page works on the list the login page
// read (app.slots) and keeps it up to date itself; AppCore's FingerprintPage decides.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "EditStatic.h"
#include "Fingerprint/SlotPage.h"
#include "Page.h"
#include "PngButton3.h"

namespace tessaran {

class CDlgFpMGTTest final : public CPage {
 public:
  explicit CDlgFpMGTTest(CKeltraApp& app);

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(int id, int notifyCode, HWND control) override;
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  void Paint(Gdiplus::Graphics& graphics) override;
  // Presses on the tiles select; only presses elsewhere drag the page.
  bool DragsAnywhere() const override { return false; }

 private:
  void PlaceControls();
  // The labels show the occupied slots' names; the page is drawn again.
  void Refresh();
  void Repaint() const;
  appcore::TileSize Tile() const;
  std::optional<int> TileAt(LPARAM clientPoint) const;
  // The list changed: the program keeps the page's list.
  void ListChanged();

  void OnAdd();
  void OnDelete();
  void OnChangePassword();
  // The labels' rename routine: slot 1-8; true when the module took the name.
  bool RenameSlot(const std::wstring& text, int slot);
  // Hides the page while `run` runs another page at the page's place, then shows it there again.
  template <typename Run>
  void StandAside(Run run);
  void Close();

  appcore::FingerprintPage page_;
  std::unique_ptr<Gdiplus::Bitmap> selectedTile_;
  std::unique_ptr<Gdiplus::Bitmap> freeTile_;
  std::unique_ptr<Gdiplus::Bitmap> usedTile_;
  // Loaded with the tiles; the page places it nowhere.
  std::unique_ptr<Gdiplus::Bitmap> badge_;
  std::array<CEditStatic, appcore::SlotList::kSlots> names_;
  CPngButton3 add_;
  CPngButton3 delete_;
  CPngButton3 close_;
  CPngButton3 changePassword_;
  Font nameFont_;
  Font buttonFont_;
  bool closing_ = false;
};

}  // namespace tessaran
