/*
 * Decides whether the agreement page or the login page comes first, and runs the agreement page.
 * ConnectionProblem turns the session's search state into a message; OpenFirstPage shows that
 * message or else checks the stored acceptance flag. The flag is kept either in the settings
 * folder's ini file or in a settings file, as the policy chooses. AgreementPage loads the text for
 * its language on construction and on each language change, and Next stores the flag only once the
 * box is checked.
 */
#include "Flows/Agreement.h"

#include "Agreement/AgreementText.h"
#include "Locale/Locale.h"
#include "Log/MyLog.h"
#include "Ui/UiPort.h"

namespace appcore {
namespace {

bool WindowsFiles(const ProgramPolicy& policy) {
  return policy.agreementFiles == ProgramPolicy::AgreementFiles::kWindows;
}

std::filesystem::path IniFile(const AgreementPlaces& places) {
  // An empty settings folder yields an empty path, not a bare "setting.ini" relative to the
  // working folder.
  return places.settingsFolder.empty() ? std::filesystem::path() : places.settingsFolder / "setting.ini";
}

}  // namespace

std::optional<int> ConnectionProblem(const AppSession& session) {
  switch (session.searchResult.load()) {
    case SearchResult::kRunning:
      return kTextStillConnecting;
    case SearchResult::kNotFound:
      return kTextConnectionFailed;
    case SearchResult::kFound:
      break;
  }
  // The search found the disk but no letter was published, so the device is still unusable.
  if (session.Letter() == 0) return kTextNoDeviceLetter;
  return std::nullopt;
}

AgreementPlaces WindowsAgreementPlaces() { return {plat::ExecutableFolder(), SettingsFolder()}; }

AgreementPlaces GtkAgreementPlaces(const std::filesystem::path& resourceFolder) {
  return {resourceFolder, resourceFolder};
}

bool AgreementAccepted(const ProgramPolicy& policy, const AgreementPlaces& places, IniKeyStore& ini) {
  if (WindowsFiles(policy)) return ReadAgreementFlag(ini, IniFile(places)) != 0;
  // With no settings folder the flag cannot exist, so the agreement page is shown every time.
  if (places.settingsFolder.empty()) return false;
  unsigned char flag = 0;
  readSettingFile(places.settingsFolder.string().c_str(), flag);
  return flag != 0;
}

bool StoreAgreementAccepted(const ProgramPolicy& policy, const AgreementPlaces& places, IniKeyStore& ini) {
  // An empty settings folder counts as not stored, without calling the settings-file writer.
  const bool stored = WindowsFiles(policy)
                          ? WriteAgreementFlag(ini, IniFile(places))
                          : !places.settingsFolder.empty() &&
                                WriteSettingFile(places.settingsFolder.string().c_str(), 1);
  if (!stored) {
    MyPrintLogW(1, "CDlgLicense::OnBnClickedButtonNext", L"the agreement flag was not stored in %ls\n",
                places.settingsFolder.wstring().c_str());
  }
  return stored;
}

FirstPage OpenFirstPage(AppSession& session, const AgreementPlaces& places, IniKeyStore& ini) {
  if (const auto problem = ConnectionProblem(session)) {
    session.Ui().Show(Message::Note(*problem));
    return FirstPage::kNone;
  }
  return AgreementAccepted(session.Policy(), places, ini) ? FirstPage::kLogin : FirstPage::kAgreement;
}

AgreementPage::AgreementPage(AppSession& session, AgreementPlaces places, IniKeyStore& ini)
    : session_(session), places_(std::move(places)), ini_(ini) {
  Load();
}

void AgreementPage::Load() {
  const std::filesystem::path file =
      places_.textFolder.empty() ? std::filesystem::path()
                                 : AgreementFilePath(places_.textFolder, kAgreementLanguages[language_]);
  if (WindowsFiles(session_.Policy())) {
    LoadAgreementRows(file, rows_);
  } else {
    text_ = ReadAgreementText(file);
  }
}

bool AgreementPage::ChooseLanguage(size_t index) {
  // An out-of-range index leaves both the language and the loaded text unchanged.
  if (index >= kAgreementLanguages.size()) return false;
  language_ = index;
  Load();
  return true;
}

void AgreementPage::ClickCheckBox() {
  checked_ = !checked_;
  nextEnabled_ = checked_;
}

// Only the check state flips here; nextEnabled_ keeps its value.
void AgreementPage::ClickCaption() { checked_ = !checked_; }

AgreementNext AgreementPage::Next() {
  const ProgramPolicy& policy = session_.Policy();
  std::optional<int> refusal;
  if (policy.agreementChecksConnection) refusal = ConnectionProblem(session_);
  // A connection problem wins over the unchecked box, so only one message is shown.
  if (!refusal && !checked_) refusal = kTextConfirmLicense;
  if (refusal) {
    session_.Ui().Show(Message::Note(*refusal));
    return AgreementNext::kStay;
  }
  StoreAgreementAccepted(policy, places_, ini_);  // an unstored flag only brings the page back next time
  // The password page comes only when the policy asks for it and setup has not been done.
  if (policy.agreementLeadsToPasswordPage && !session_.setupDone) return AgreementNext::kPasswordPage;
  return AgreementNext::kLoginPage;
}

}  // namespace appcore
