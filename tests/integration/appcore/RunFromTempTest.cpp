// The start from the CD-ROM unit against the emulated disk: the unit search, the copy into the
// temporary folder and the start of the copy. The emulated units serve sectors, not files, so a
// scratch folder stands in for the unit's "Windows" folder.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FlowFixture.h"
#include "Flows/RunFromTemp.h"

namespace flowtest {
namespace {

namespace fs = std::filesystem;

// The fixture fills a scratch "cd" folder with every companion file and makes a "temp dir" with a
// space in its name. The setup's two callbacks record each drive letter asked for and each program
// started, so a test can see whether the flow got that far.
class RunFromTempTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    fs::create_directories(dir / "cd");
    // One byte per companion file is enough to copy; deleting one of them later makes the copy
    // stop at that file.
    for (const auto name : appcore::kCompanionFiles) std::ofstream(dir / "cd" / std::wstring(name)) << "x";
    fs::create_directories(dir / "temp dir");
    // This differs from Tmp(), so the tests expect RunFromTemp to copy and start rather than open
    // the main window.
    setup.exeFolder = fs::path("E:") / "Windows";
    setup.tempFolder = dir / "temp dir";
    // The found letter maps to the scratch folder. The recorded letter lets a test check the
    // mapping was asked once, with the CD-ROM unit's letter, or never when the search refused.
    setup.cdFolder = [this](char letter) {
      asked.push_back(letter);
      return dir / "cd";
    };
    // Every start returns startAnswer, so a test can switch it between calls to make the start
    // refuse.
    setup.start = [this](const std::wstring& program) {
      started.push_back(program);
      return startAnswer;
    };
  }

  // The copy's destination inside tempFolder; pointing exeFolder here makes the flow treat the
  // program as already started from the copy.
  fs::path Tmp() const { return dir / "temp dir" / "ZARNET_TMP"; }

  appcore::RunFromTempSetup setup;
  std::vector<char> asked;
  std::vector<std::wstring> started;
  // The default start answer; the last test sets {false, 5} to get a refused start.
  plat::process::Outcome startAnswer{true, 0};
};

TEST_F(RunFromTempTest, FromTheCdRomUnitTheFilesAreCopiedAndTheCopyStarted) {
  const auto outcome = appcore::RunFromTemp(port, setup);
  EXPECT_EQ(outcome.next, appcore::StartupOutcome::Next::kEnd);
  EXPECT_TRUE(outcome.copyStarted);
  EXPECT_EQ(asked, std::vector<char>{CdRomLetter()});
  for (const auto name : appcore::kCompanionFiles) EXPECT_TRUE(fs::exists(Tmp() / std::wstring(name)));
  EXPECT_EQ(started, std::vector<std::wstring>{(Tmp() / "TessaranSecure.exe").wstring()});
  EXPECT_TRUE(port.Messages().empty());
}

TEST_F(RunFromTempTest, FromTheTemporaryFolderTheMainWindowOpensWithoutCopying) {
  setup.exeFolder = Tmp();
  const auto outcome = appcore::RunFromTemp(port, setup);
  EXPECT_EQ(outcome.next, appcore::StartupOutcome::Next::kMainWindow);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(started.empty());
}

// The system may report the temporary folder in another letter case than the program's own
// path: that start is not recognised and copies again.
TEST_F(RunFromTempTest, TheTemporaryFolderInAnotherLetterCaseCopiesAgain) {
  // This differs from Tmp() only in letter case, and the flow compares it case-sensitively, so it
  // copies and starts once more.
  setup.exeFolder = dir / "temp dir" / "zarnet_tmp";
  const auto outcome = appcore::RunFromTemp(port, setup);
  EXPECT_EQ(outcome.next, appcore::StartupOutcome::Next::kEnd);
  EXPECT_TRUE(outcome.copyStarted);
  EXPECT_EQ(started.size(), 1u);
}

// Failures show one message given as literal text and caption, with -1 in both numeric text fields
// and the error icon.
void ExpectStartupFailure(const testsupport::ScriptedPort& port) {
  const auto messages = port.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, -1);
  EXPECT_EQ(messages[0].literal, "Program startup failure!");
  EXPECT_EQ(messages[0].caption, -1);
  EXPECT_EQ(messages[0].literalCaption, "FAILED");
  EXPECT_EQ(messages[0].icon, appcore::Icon::kError);
}

TEST_F(RunFromTempTest, TwoCdRomUnitsRefuseToStart) {
  std::string error;
  emu::DiskState second = emu::FactoryState(2);
  // A second emulated disk is added and plugged, so two CD-ROM units answer the search.
  const uint32_t other = host->AddDisk(dir / "disk2", &second, error);
  ASSERT_NE(other, 0u) << error;
  host->Plug(other);
  host->WaitIdle();
  const auto outcome = appcore::RunFromTemp(port, setup);
  EXPECT_EQ(outcome.next, appcore::StartupOutcome::Next::kEnd);
  EXPECT_FALSE(outcome.copyStarted);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(started.empty());
  ExpectStartupFailure(port);
}

TEST_F(RunFromTempTest, NoDiskRefusesToStart) {
  host->Unplug(number);
  host->WaitIdle();
  EXPECT_FALSE(appcore::RunFromTemp(port, setup).copyStarted);
  EXPECT_TRUE(started.empty());
  ExpectStartupFailure(port);
}

TEST_F(RunFromTempTest, AMissingCompanionFileOrARefusedStartFails) {
  // The companion files are copied in list order. The expectations below show English.txt comes
  // before French.txt and German.txt after it.
  fs::remove(dir / "cd" / "French.txt");
  EXPECT_FALSE(appcore::RunFromTemp(port, setup).copyStarted);
  EXPECT_TRUE(fs::exists(Tmp() / "TessaranSecure.exe"));
  EXPECT_TRUE(fs::exists(Tmp() / "English.txt")) << "the copies made before the missing file stay";
  EXPECT_FALSE(fs::exists(Tmp() / "German.txt")) << "copying stops at the missing file";
  EXPECT_TRUE(started.empty());
  ExpectStartupFailure(port);

  // Restoring the file lets the copy finish; with startAnswer refused, the start is tried once and
  // still reports the failure.
  std::ofstream(dir / "cd" / "French.txt") << "x";
  port.Clear();
  startAnswer = {false, 5};
  EXPECT_FALSE(appcore::RunFromTemp(port, setup).copyStarted);
  EXPECT_EQ(started.size(), 1u);
  ExpectStartupFailure(port);
}

}  // namespace
}  // namespace flowtest
