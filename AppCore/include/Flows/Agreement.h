// The agreement page: the end-user agreement in the language the user picks, the box that
// accepts it, and "Next", which remembers the acceptance and leads on to the password page or the
// login. The page draws; this decides. Also the first page the main window opens after the disk
// was found: the agreement until it has been accepted once, the login after that.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Agreement/AgreementText.h"
#include "Agreement/Settings.h"
#include "Core/Session.h"

namespace appcore {

// Why the disk cannot be used yet: text 127 while the search still runs, 128 when it found no
// disk, 129 when no letter is current; nothing when it can.
std::optional<int> ConnectionProblem(const AppSession& session);

// Where a program keeps the agreement's files.
struct AgreementPlaces {
  std::filesystem::path textFolder;      // holds "<Language>.txt"
  std::filesystem::path settingsFolder;  // holds "setting.ini"; empty when there is none
};
// The Windows program: the texts beside its executable, the settings in "<temp>/ZARNET_TMP"
// (created when missing).
AgreementPlaces WindowsAgreementPlaces();
// The GTK program: both in its resource folder.
AgreementPlaces GtkAgreementPlaces(const std::filesystem::path& resourceFolder);

// Whether the agreement was accepted before, from the program's settings file (the policy says
// which kind). A missing file, key or folder counts as not accepted.
bool AgreementAccepted(const ProgramPolicy& policy, const AgreementPlaces& places, IniKeyStore& ini);
// Remembers the acceptance. False when it could not be stored (logged; the agreement then shows
// again at the next start).
bool StoreAgreementAccepted(const ProgramPolicy& policy, const AgreementPlaces& places, IniKeyStore& ini);

// The main window's first page once the disk is found and set up.
enum class FirstPage {
  kNone,       // the disk cannot be used yet; the user was told why (texts 127-129)
  kAgreement,  // not accepted yet
  kLogin,      // accepted before
};
FirstPage OpenFirstPage(AppSession& session, const AgreementPlaces& places, IniKeyStore& ini);

// What follows a button of the agreement page.
enum class AgreementNext {
  kStay,          // "Next" was refused; a message said why and nothing was written
  kPasswordPage,  // accepted: the password page, then the login page
  kLoginPage,     // accepted: the login page
  kClose,         // "Close": the page ends with Cancel
};

class AgreementPage {
 public:
  // Opens with "English" and its text loaded.
  AgreementPage(AppSession& session, AgreementPlaces places, IniKeyStore& ini);

  std::string_view Language() const { return kAgreementLanguages[language_]; }
  // The language at `index` of kAgreementLanguages becomes current and its text replaces the
  // one shown. False for an index outside the list (nothing changes).
  bool ChooseLanguage(size_t index);
  // The text shown: list rows (Windows files) or the text view's UTF-8 text (GTK files). A
  // missing file shows nothing; the page still works.
  const std::vector<std::wstring>& Rows() const { return rows_; }
  const std::string& Text() const { return text_; }

  bool Checked() const { return checked_; }
  // "Next" is enabled by the check box's own clicks; a click on its caption toggles the box
  // and leaves "Next" as it was. Return runs Next() whatever the button's state.
  bool NextEnabled() const { return nextEnabled_; }
  void ClickCheckBox();
  void ClickCaption();

  // "Next" (and Return): refused with text 127, 128 or 129 while the disk cannot be used (when
  // the policy checks it) and with text 130 while the box is unchecked, writing nothing;
  // otherwise stores the flag and names the next page: the password page when the set-up has
  // just initialised the disk with the factory password and the policy leads there, else the
  // login page.
  AgreementNext Next();
  // "Close" (and Escape).
  AgreementNext Close() const { return AgreementNext::kClose; }

 private:
  void Load();

  AppSession& session_;
  AgreementPlaces places_;
  IniKeyStore& ini_;
  size_t language_ = 0;
  std::vector<std::wstring> rows_;
  std::string text_;
  bool checked_ = false;
  bool nextEnabled_ = false;
};

}  // namespace appcore
