// The agreement flag in the settings files of both programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Agreement/Settings.h"
#include "Locale/Locale.h"
#include "TempDir.h"

namespace {

// Tests two stores for the agreement flag. appcore::PlainIniFile writes values as <n> inside a
// named section and reads them back by dropping the first and last stored character;
// ReadAgreementFlag and WriteAgreementFlag keep setting.ini in ZARNET_TMP under the temporary
// folder, which ScopedTempFolder redirects per test through TMP on Windows or TMPDIR elsewhere.
// readSettingFile and WriteSettingFile handle a ReadFlag=value file in a given folder. ReadFile
// and WriteFile use binary mode so line ends compare byte for byte.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

// Points the user's temporary folder at another folder for one test.
class ScopedTempFolder {
 public:
  // Records whether the variable existed and its old value before replacing it, so the destructor
  // can restore or remove it.
  explicit ScopedTempFolder(const std::filesystem::path& folder) {
#if defined(_WIN32)
    const wchar_t* old = _wgetenv(L"TMP");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    _wputenv_s(L"TMP", folder.wstring().c_str());
#else
    const char* old = std::getenv("TMPDIR");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TMPDIR", folder.string().c_str(), 1);
#endif
  }
  ~ScopedTempFolder() {
#if defined(_WIN32)
    // An empty value given to _wputenv_s removes the variable, so both the restore and the removal
    // go through one call.
    _wputenv_s(L"TMP", hadOld_ ? old_.c_str() : L"");
#else
    if (hadOld_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
#endif
  }
  // Copying is deleted because each copy's destructor would restore the variable again.
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

 private:
  // path::string_type is wide on Windows and narrow elsewhere, matching what _wgetenv and getenv
  // return.
  std::filesystem::path::string_type old_;
  bool hadOld_ = false;
};

class PlainIni : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  // Members are built in declaration order, so dir exists before file is made from it; swapping
  // the two lines would use an unbuilt TempDir.
  std::filesystem::path file = dir / "setting.ini";
  appcore::PlainIniFile ini;
};

TEST_F(PlainIni, WrittenValueIsStoredBetweenAngleBracketsAndReadsBack) {
  ASSERT_EQ(ini.WriteUnsigned(file, L"Set", L"ReadFlag", 1), 0u);
  EXPECT_EQ(ReadFile(file), "[Set]\r\nReadFlag=<1>\r\n");
  unsigned value = 7;
  EXPECT_EQ(ini.ReadUnsigned(file, L"Set", L"ReadFlag", value), 0u);
  EXPECT_EQ(value, 1u);
}

TEST_F(PlainIni, ReadDropsTheFirstAndLastCharacterOfTheStoredText) {
  struct Case {
    const char* content;
    unsigned result;
    unsigned value;  // 99 means left alone
  };
  // The stored text loses its first and last character and the rest is parsed as a number: 12345
  // gives 234, <> and <x9> give 0, and a number past 32 bits gives 4294967295. A result of 1 means
  // no stored text, key or section was found, and then value stays untouched.
  const Case cases[] = {
      {"[Set]\nReadFlag=<1>\n", 0, 1},
      {"[Set]\nReadFlag=1\n", 0, 0},          // hand-edited without brackets: not accepted
      {"[Set]\nReadFlag=12345\n", 0, 234},
      {"[Set]\nReadFlag=<>\n", 0, 0},
      {"[Set]\nReadFlag=<x9>\n", 0, 0},
      {"[Set]\nReadFlag=<99999999999>\n", 0, 4294967295u},
      {"[set]\r\n  readflag = <2> \r\n", 0, 2},  // names match without regard to case
      {"[Set]\nReadFlag=\n", 1, 99},          // nothing stored is a failed read
      {"[Set]\nOther=<1>\n", 1, 99},
      {"[Other]\nReadFlag=<1>\n[Set]\n", 1, 99},
      {"ReadFlag=<1>\n", 1, 99},
  };
  for (const auto& c : cases) {
    WriteFile(file, c.content);
    unsigned value = 99;
    EXPECT_EQ(ini.ReadUnsigned(file, L"Set", L"ReadFlag", value), c.result) << c.content;
    EXPECT_EQ(value, c.value) << c.content;
  }
  unsigned value = 99;
  // A missing file fails like a missing key.
  EXPECT_EQ(ini.ReadUnsigned(dir / "missing.ini", L"Set", L"ReadFlag", value), 1u);
  EXPECT_EQ(value, 99u);
}

TEST_F(PlainIni, WritingKeepsEverythingElse) {
  WriteFile(file, "; comment\r\n[Other]\r\nReadFlag=<5>\r\n[set]\r\nA=<1>\r\nreadflag=<0>\r\n\r\n[Z]\r\nB=<2>\r\n");
  // The key is found case-insensitively under [set]; the section keeps its stored spelling while
  // the key line is rewritten as ReadFlag.
  ASSERT_EQ(ini.WriteUnsigned(file, L"Set", L"ReadFlag", 1), 0u);
  EXPECT_EQ(ReadFile(file),
            "; comment\r\n[Other]\r\nReadFlag=<5>\r\n[set]\r\nA=<1>\r\nReadFlag=<1>\r\n\r\n[Z]\r\nB=<2>\r\n");

  // A new key goes at the end of its section, before the blank line and the next section.
  ASSERT_EQ(ini.WriteUnsigned(file, L"Set", L"Count", 42), 0u);
  EXPECT_EQ(ReadFile(file),
            "; comment\r\n[Other]\r\nReadFlag=<5>\r\n[set]\r\nA=<1>\r\nReadFlag=<1>\r\nCount=<42>\r\n\r\n"
            "[Z]\r\nB=<2>\r\n");
  // Reading [Z] after the insert shows the following section was left intact.
  unsigned value = 0;
  EXPECT_EQ(ini.ReadUnsigned(file, L"Z", L"B", value), 0u);
  EXPECT_EQ(value, 2u);
}

TEST_F(PlainIni, UnwritableFileFails) {
  EXPECT_EQ(ini.WriteUnsigned(dir / "no-such-folder" / "setting.ini", L"Set", L"ReadFlag", 1), 1u);
}

TEST(WindowsSettings, FlagLivesInZarnetTmpOfTheTempFolder) {
  testsupport::TempDir temp;
  ScopedTempFolder scoped(temp.path());
  appcore::PlainIniFile ini;
  // Reading also creates ZARNET_TMP when it is missing, as the next check shows.
  EXPECT_EQ(appcore::ReadAgreementFlag(ini), 0u);  // first start: not accepted
  const std::filesystem::path folder = temp / "ZARNET_TMP";
  EXPECT_TRUE(std::filesystem::is_directory(folder));  // created on the way
  ASSERT_TRUE(appcore::WriteAgreementFlag(ini));
  EXPECT_EQ(ReadFile(folder / "setting.ini"), "[Set]\r\nReadFlag=<1>\r\n");
  EXPECT_EQ(appcore::ReadAgreementFlag(ini), 1u);
  // Deleting the file brings the agreement back.
  std::filesystem::remove(folder / "setting.ini");
  // Without the file the read fails, and a failed read counts as not accepted.
  EXPECT_EQ(appcore::ReadAgreementFlag(ini), 0u);
}

// The temporary folder is unusable: nothing is written anywhere else, the agreement shows again.
TEST(WindowsSettings, NoSettingsFolderMeansNotAcceptedAndNothingWritten) {
  testsupport::TempDir temp;
  WriteFile(temp / "not-a-folder", "x");
  // TMP points at a plain file, so no ZARNET_TMP folder can be made under it and SettingsFile
  // returns an empty path.
  ScopedTempFolder scoped(temp / "not-a-folder");
  appcore::PlainIniFile ini;
  EXPECT_TRUE(appcore::SettingsFile().empty());
  EXPECT_FALSE(appcore::WriteAgreementFlag(ini));
  EXPECT_EQ(appcore::ReadAgreementFlag(ini), 0u);
  // An empty settings path must not fall back to a setting.ini at the root, in either separator
  // form.
  EXPECT_FALSE(std::filesystem::exists("/setting.ini"));
  EXPECT_FALSE(std::filesystem::exists("\\setting.ini"));
}

TEST(WindowsSettings, HandEditedValueWithoutBracketsReadsAsNotAccepted) {
  testsupport::TempDir temp;
  WriteFile(temp / "setting.ini", "[Set]\r\nReadFlag=1\r\n");
  appcore::PlainIniFile ini;
  EXPECT_EQ(appcore::ReadAgreementFlag(ini, temp / "setting.ini"), 0u);
  // An empty path reads as not accepted and makes writes fail.
  EXPECT_EQ(appcore::ReadAgreementFlag(ini, {}), 0u);
  EXPECT_FALSE(appcore::WriteAgreementFlag(ini, {}));
}

TEST(GtkSettings, ReadFlagLines) {
  testsupport::TempDir dir;
  const std::string folder = dir.path().string();
  struct Case {
    const char* content;
    unsigned char start;
    unsigned char expected;
  };
  // readSettingFile takes the text after the last '=' on each line holding ReadFlag and skips
  // blanks and tabs before it; 0 gives 0, while empty text, 1 or 7 gives 1. Later lines win, lines
  // without '=' or the key are skipped, and the call returns true whenever the file opens.
  const Case cases[] = {
      {"ReadFlag=1\n", 0, 1},
      {"ReadFlag=0\n", 1, 0},
      {"ReadFlag=\n", 0, 1},            // nothing after '=': accepted
      {"ReadFlag= 0\n", 1, 0},          // a blank, then 0: not accepted
      {"ReadFlag=\t 0\r\n", 1, 0},
      {"ReadFlag= 1\n", 0, 1},
      {"ReadFlag=7\n", 0, 1},
      {"ReadFlag=0", 1, 0},             // last line without a line end
      {"ReadFlag=1\nReadFlag=0\n", 1, 0},
      {"ReadFlag\n", 1, 1},             // no '=': skipped
      {"ReadFlag\n", 0, 0},
      {"Other=0\n", 1, 1},              // no "ReadFlag": skipped
      {"ReadFlag=x=0\n", 1, 0},         // the text after the last '='
      {"", 1, 1},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "setting.ini", c.content);
    unsigned char flag = c.start;
    EXPECT_TRUE(readSettingFile(folder.c_str(), flag)) << c.content;
    EXPECT_EQ(flag, c.expected) << c.content;
  }
}

TEST(GtkSettings, MissingFileLeavesTheFlagAlone) {
  testsupport::TempDir dir;
  unsigned char flag = 0;
  // A missing file or a null folder returns false and leaves flag as it was.
  EXPECT_FALSE(readSettingFile(dir.path().string().c_str(), flag));
  EXPECT_EQ(flag, 0);
  flag = 1;
  EXPECT_FALSE(readSettingFile(nullptr, flag));
  EXPECT_EQ(flag, 1);
}

TEST(GtkSettings, WriteReplacesTheFileWithOneLine) {
  testsupport::TempDir dir;
  const std::string folder = dir.path().string();
  WriteFile(dir / "setting.ini", "ReadFlag=0\nleftover\n");
  // Writing truncates the file, so the leftover line is gone.
  ASSERT_TRUE(WriteSettingFile(folder.c_str(), 1));
  EXPECT_EQ(ReadFile(dir / "setting.ini"), "ReadFlag=1\n");
  unsigned char flag = 0;
  EXPECT_TRUE(readSettingFile(folder.c_str(), flag));
  EXPECT_EQ(flag, 1);
  EXPECT_FALSE(WriteSettingFile((folder + "/no-such-folder").c_str(), 1));
  EXPECT_FALSE(WriteSettingFile(nullptr, 1));
}

#if !defined(_WIN32)
TEST(GtkSettings, WriteRefusesALink) {
  testsupport::TempDir dir;
  WriteFile(dir / "victim", "keep me\n");
  // setting.ini is a symbolic link; the write must fail and the link's target must keep its
  // content.
  std::filesystem::create_symlink(dir / "victim", dir / "setting.ini");
  EXPECT_FALSE(WriteSettingFile(dir.path().string().c_str(), 1));
  EXPECT_EQ(ReadFile(dir / "victim"), "keep me\n");
}
#endif

}  // namespace
