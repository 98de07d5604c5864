// The agreement page's decisions and the first page, with the disk found by a real search.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Device/DiskSearch.h"
#include "FlowFixture.h"
#include "Flows/Agreement.h"

namespace flowtest {
namespace {

namespace fs = std::filesystem;
using appcore::AgreementNext;
using appcore::SearchResult;

// Reads the whole file as bytes. A missing file makes the stream fail at once and yields an empty
// string.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// SetUp writes an English text of two lines and a French one of three. The Windows places put the
// flag in a settings folder under temp, the GTK places next to the texts. WindowsFile and GtkFile
// are where each style stores the acceptance flag.
class AgreementTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    fs::create_directories(dir / "texts");
    std::ofstream(dir / "texts" / "English.txt", std::ios::binary) << "E1\nE2\n";
    std::ofstream(dir / "texts" / "French.txt", std::ios::binary) << "F1\nF2\nF3\n";
    fs::create_directories(dir / "temp");
    windows = {dir / "texts", appcore::SettingsFolderIn(dir / "temp")};
    gtk = appcore::GtkAgreementPlaces(dir / "texts");
  }

  // Runs a real disk search and asserts that it finds the disk, so the pages see a found search.
  void Find() { ASSERT_EQ(appcore::SearchDisk(*session, {1, std::chrono::milliseconds(100)}).result, SearchResult::kFound); }

  fs::path WindowsFile() const { return dir / "temp" / "ZARNET_TMP" / "setting.ini"; }
  fs::path GtkFile() const { return dir / "texts" / "setting.ini"; }

  appcore::AgreementPlaces windows;
  appcore::AgreementPlaces gtk;
  appcore::PlainIniFile ini;
};

// Each refusal shows its text, leaves the page open and writes nothing.
TEST_F(AgreementTest, NextIsRefusedUntilTheDiskIsConnectedAndTheBoxChecked) {
  struct Case {
    SearchResult search;
    char letter;
    bool checked;
    int text;
  };
  // Each case fails exactly one condition (search running, search failed, no letter, box
  // unchecked) and names the one text it must show.
  const Case cases[] = {
      {SearchResult::kRunning, 'E', true, appcore::kTextStillConnecting},
      {SearchResult::kNotFound, 'E', true, appcore::kTextConnectionFailed},
      {SearchResult::kFound, 0, true, appcore::kTextNoDeviceLetter},
      {SearchResult::kFound, 'E', false, appcore::kTextConfirmLicense},
  };
  for (const Case& c : cases) {
    // Cleared each round so that Texts holds only this case's text.
    port.Clear();
    session->searchResult = c.search;
    session->SetLetter(c.letter);
    appcore::AgreementPage page(*session, windows, ini);
    if (c.checked) page.ClickCheckBox();
    EXPECT_EQ(page.Next(), AgreementNext::kStay) << c.text;
    EXPECT_EQ(port.Texts(), std::vector<int>{c.text});
    EXPECT_FALSE(fs::exists(WindowsFile())) << c.text;
  }
}

TEST_F(AgreementTest, AcceptingStoresTheFlagAndLeadsToThePasswordPageOnlyAfterAFreshSetUp) {
  Find();
  for (const bool setupDone : {false, true}) {
    // The flag is removed each round so that both rounds start unaccepted. With setupDone false,
    // Next leads to the password page; with true, to the login.
    fs::remove(WindowsFile());
    session->setupDone = setupDone;
    appcore::AgreementPage page(*session, windows, ini);
    EXPECT_FALSE(appcore::AgreementAccepted(session->Policy(), windows, ini));
    page.ClickCheckBox();
    EXPECT_TRUE(page.NextEnabled());
    EXPECT_EQ(page.Next(), setupDone ? AgreementNext::kLoginPage : AgreementNext::kPasswordPage);
    // The Windows style writes an INI section with CRLF line ends and the value in angle brackets.
    EXPECT_EQ(ReadFile(WindowsFile()), "[Set]\r\nReadFlag=<1>\r\n");
    EXPECT_TRUE(appcore::AgreementAccepted(session->Policy(), windows, ini));
  }
  // Accepting shows no message in either round.
  EXPECT_TRUE(port.Messages().empty());
}

// The GTK program checks only the box, keeps its line file and always goes on to the login.
TEST_F(AgreementTest, TheGtkProgramChecksOnlyTheBoxAndGoesToTheLogin) {
  // No Find here: the GTK page goes on once the box is checked, even while the search has not
  // found the disk.
  appcore::AppSession gtkSession(port, appcore::GtkProgramPolicy());
  gtkSession.setupDone = false;  // no password page in between
  appcore::AgreementPage page(gtkSession, gtk, ini);
  EXPECT_EQ(page.Next(), AgreementNext::kStay);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextConfirmLicense});
  EXPECT_FALSE(fs::exists(GtkFile()));
  page.ClickCheckBox();
  EXPECT_EQ(page.Next(), AgreementNext::kLoginPage);  // while the search still runs
  // The GTK flag is a single bare line ending in LF.
  EXPECT_EQ(ReadFile(GtkFile()), "ReadFlag=1\n");
  EXPECT_TRUE(appcore::AgreementAccepted(gtkSession.Policy(), gtk, ini));
}

TEST_F(AgreementTest, ASecondLanguageChoiceShowsOnlyTheChosenText) {
  appcore::AgreementPage page(*session, windows, ini);
  EXPECT_EQ(page.Language(), "English");
  EXPECT_EQ(page.Rows(), (std::vector<std::wstring>{L"E1", L"E2"}));
  ASSERT_TRUE(page.ChooseLanguage(1));
  EXPECT_EQ(page.Language(), "French");
  EXPECT_EQ(page.Rows(), (std::vector<std::wstring>{L"F1", L"F2", L"F3"}));
  // Index 2 is German, which has no file. Index 5 is refused and leaves German chosen.
  ASSERT_TRUE(page.ChooseLanguage(2));  // no German file: an empty list, the page still works
  EXPECT_TRUE(page.Rows().empty());
  EXPECT_FALSE(page.ChooseLanguage(5));
  EXPECT_EQ(page.Language(), "German");

  appcore::AppSession gtkSession(port, appcore::GtkProgramPolicy());
  appcore::AgreementPage view(gtkSession, gtk, ini);
  // The GTK view returns the raw text with its trailing newline, while Rows splits it into wide
  // lines.
  EXPECT_EQ(view.Text(), "E1\nE2\n");
  view.ChooseLanguage(1);
  EXPECT_EQ(view.Text(), "F1\nF2\nF3\n");
}

// The caption toggles the box but not "Next"; Return still accepts a box checked that way.
TEST_F(AgreementTest, TheCaptionTogglesTheBoxWithoutEnablingNext) {
  Find();
  session->setupDone = true;
  appcore::AgreementPage page(*session, windows, ini);
  // The caption checks the box without enabling Next. The box click unchecks it, and a second
  // caption click checks it again, which Next accepts.
  page.ClickCaption();
  EXPECT_TRUE(page.Checked());
  EXPECT_FALSE(page.NextEnabled());
  page.ClickCheckBox();  // unchecks
  EXPECT_FALSE(page.Checked());
  EXPECT_FALSE(page.NextEnabled());
  page.ClickCaption();
  EXPECT_EQ(page.Next(), AgreementNext::kLoginPage);
  EXPECT_EQ(page.Close(), AgreementNext::kClose);
}

// An unwritable flag is lost: the user goes on, and the agreement shows again next time.
TEST_F(AgreementTest, AFlagThatCannotBeStoredDoesNotStopTheUser) {
  Find();
  session->setupDone = true;
  // An empty settings folder leaves nowhere to store the flag, so the next first page is the
  // agreement again.
  const appcore::AgreementPlaces nowhere{dir / "texts", {}};
  appcore::AgreementPage page(*session, nowhere, ini);
  page.ClickCheckBox();
  EXPECT_EQ(page.Next(), AgreementNext::kLoginPage);
  EXPECT_EQ(appcore::OpenFirstPage(*session, nowhere, ini), appcore::FirstPage::kAgreement);
}

TEST_F(AgreementTest, TheFirstPageIsTheAgreementUntilItWasAcceptedOnce) {
  // The first three calls fail at successive stages (the fixture's initial search, not found,
  // found without a letter), and each shows the text listed below in that order.
  EXPECT_EQ(appcore::OpenFirstPage(*session, windows, ini), appcore::FirstPage::kNone);
  session->searchResult = SearchResult::kNotFound;
  EXPECT_EQ(appcore::OpenFirstPage(*session, windows, ini), appcore::FirstPage::kNone);
  session->searchResult = SearchResult::kFound;
  EXPECT_EQ(appcore::OpenFirstPage(*session, windows, ini), appcore::FirstPage::kNone);
  EXPECT_EQ(port.Texts(), (std::vector<int>{appcore::kTextStillConnecting, appcore::kTextConnectionFailed,
                                            appcore::kTextNoDeviceLetter}));
  Find();
  EXPECT_EQ(appcore::OpenFirstPage(*session, windows, ini), appcore::FirstPage::kAgreement);
  ASSERT_TRUE(appcore::StoreAgreementAccepted(session->Policy(), windows, ini));
  EXPECT_EQ(appcore::OpenFirstPage(*session, windows, ini), appcore::FirstPage::kLogin);
  // Only the three refusals produced messages; the agreement and login answers add none.
  EXPECT_EQ(port.Messages().size(), 3u);
}

}  // namespace
}  // namespace flowtest
