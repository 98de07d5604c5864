// The start's folders and the companion-file copy, on the file system of the system it runs on.
// The CD-ROM search and the start of the copy run against the emulated disk in
// tests/integration/appcore/RunFromTempTest.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Flows/RunFromTemp.h"
#include "FileSizeLimit.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stand-in for the CD-ROM unit's program folder with every companion file, each holding its
// own name (the program a larger body).
void FillCdFolder(const fs::path& folder) {
  fs::create_directories(folder);
  for (const auto name : appcore::kCompanionFiles) {
    const std::string text = fs::path(std::wstring(name)).string();
    WriteFile(folder / std::wstring(name), name == appcore::kCompanionFiles[0] ? std::string(300000, 'P') : text);
  }
}

TEST(TmpPath, IsMadeInTheTemporaryFolderOrReportedMissing) {
  testsupport::TempDir dir;
  fs::path path;
  ASSERT_TRUE(appcore::CreateTmpPath(dir.path(), path));
  EXPECT_EQ(path, dir / "ZARNET_TMP");
  EXPECT_TRUE(fs::is_directory(path));
  fs::path again;
  EXPECT_TRUE(appcore::CreateTmpPath(dir.path(), again));
  EXPECT_EQ(again, path);

  WriteFile(dir / "file", "");
  fs::path untouched = "unchanged";
  EXPECT_FALSE(appcore::CreateTmpPath(dir / "file", untouched));
  EXPECT_FALSE(appcore::CreateTmpPath({}, untouched));
  EXPECT_EQ(untouched, "unchanged");
}

// The comparison is exact, letter case included: another case is another folder.
TEST(TmpPath, TheProgramRunsFromItOnlyWhenItsFolderMatchesCharacterForCharacter) {
  const fs::path temp = fs::path("C:") / "Users" / "ann" / "AppData" / "Local" / "Temp";
  const fs::path upper = fs::path("C:") / "USERS" / "ann" / "AppData" / "Local" / "Temp";
  struct Case {
    fs::path exeFolder;
    bool fromTmp;
  };
  const Case cases[] = {
      {temp / "ZARNET_TMP", true},
      {upper / "ZARNET_TMP", false},
      {temp / "zarnet_tmp", false},
      {fs::path("E:") / "Windows", false},
      {temp, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(appcore::CheckDecToolIsExecInTmpPath(temp, c.exeFolder), c.fromTmp) << c.exeFolder;
}

TEST(TmpPath, TheLogFileIsNamedAfterTheProgramsDrive) {
  const fs::path tmp = fs::path("C:") / "Temp" / "ZARNET_TMP";
  EXPECT_EQ(appcore::StartupLogFile(tmp, fs::path("E:") / "Windows"), tmp / "ZarnetForTessaran_E.LOG");
  EXPECT_EQ(appcore::StartupLogFile(tmp, tmp), tmp / "ZarnetForTessaran_C.LOG");
  EXPECT_EQ(appcore::StartupLogFile({}, fs::path("E:") / "Windows"), fs::path());
}

TEST(CompanionFiles, AreCopiedInOrderOverOlderCopies) {
  testsupport::TempDir dir;
  FillCdFolder(dir / "cd");
  fs::create_directories(dir / "tmp");
  WriteFile(dir / "tmp" / "English.txt", "an older, longer copy from another start");
  ASSERT_TRUE(appcore::CopyCompanionFiles(dir / "cd", dir / "tmp"));
  for (const auto name : appcore::kCompanionFiles)
    EXPECT_EQ(ReadFile(dir / "tmp" / std::wstring(name)), ReadFile(dir / "cd" / std::wstring(name)));
}

// A missing companion file stops the copy there; the files before it stay for the next start to
// overwrite.
TEST(CompanionFiles, AMissingFileStopsTheCopyAndKeepsTheEarlierCopies) {
  testsupport::TempDir dir;
  FillCdFolder(dir / "cd");
  fs::remove(dir / "cd" / "German.txt");
  fs::create_directories(dir / "tmp");
  EXPECT_FALSE(appcore::CopyCompanionFiles(dir / "cd", dir / "tmp"));
  for (size_t i = 0; i < appcore::kCompanionFiles.size(); ++i) {
    const std::wstring name(appcore::kCompanionFiles[i]);
    EXPECT_EQ(fs::exists(dir / "tmp" / name), i < 3) << fs::path(name);
  }
}

#if !defined(_WIN32)
// The program does not fit (a file-size limit stands in for a full disk): the copy fails, no
// shortened program is left to start, and the files after it are not copied.
TEST(CompanionFiles, AShortWriteFailsTheCopy) {
  testsupport::TempDir dir;
  FillCdFolder(dir / "cd");
  fs::create_directories(dir / "tmp");
  bool copied{};
  {
    testsupport::FileSizeLimit limit(100000);
    copied = appcore::CopyCompanionFiles(dir / "cd", dir / "tmp");
  }
  EXPECT_FALSE(copied);
  EXPECT_FALSE(fs::exists(dir / "tmp" / "TessaranSecure.exe"));
  EXPECT_FALSE(fs::exists(dir / "tmp" / "English.txt"));
}
#endif

}  // namespace
