// INI values between angle brackets. The same expectations hold on Linux (our reader and writer)
// and on Windows (the system's private-profile functions).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Ini/IniFile.h"
#include "TempDir.h"

namespace {

class IniFile : public ::testing::Test {
 protected:
  // Writes the file as given (line ends "\r\n").
  void Raw(const std::string& text) {
    // Binary mode keeps the "\r\n" written below as-is, with no further line-end translation.
    std::ofstream out(dir / "setting.ini", std::ios::binary);
    std::istringstream lines(text);
    // getline drops each "\n", so every line, including the last, ends with exactly one "\r\n".
    for (std::string line; std::getline(lines, line);) out << line << "\r\n";
  }
  std::string Content() const {
    std::ifstream in(dir / "setting.ini", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Returns a pointer into the member string, which stays valid for the life of the fixture.
  const wchar_t* File() const { return path.c_str(); }

  testsupport::TempDir dir;
  // This member is initialized after dir because members are initialized in declaration order, so
  // dir must stay declared first.
  std::wstring path = (dir / "setting.ini").wstring();
};

TEST_F(IniFile, NumbersAreStoredBetweenAngleBrackets) {
  ASSERT_EQ(CIniFile::WriteIniFile(File(), L"Agree", L"Accepted", 1u), 0u);
  EXPECT_NE(Content().find("Accepted=<1>"), std::string::npos) << Content();
  unsigned value = 0;
  ASSERT_EQ(CIniFile::ReadIniFile(File(), L"Agree", L"Accepted", &value), 0u);
  EXPECT_EQ(value, 1u);

  // 2^64 − 1 round-trips through the 64-bit overload.
  ASSERT_EQ(CIniFile::WriteIniFile(File(), L"Agree", L"Big", 18446744073709551615ull), 0u);
  unsigned long long big = 0;
  ASSERT_EQ(CIniFile::ReadIniFile(File(), L"Agree", L"Big", &big), 0u);
  EXPECT_EQ(big, 18446744073709551615ull);

  // A byte is written as two upper-case hex digits between the brackets.
  ASSERT_EQ(CIniFile::WriteIniFile(File(), L"Agree", L"Byte", static_cast<unsigned char>(0x0A)), 0u);
  EXPECT_NE(Content().find("Byte=<0A>"), std::string::npos) << Content();
  unsigned char byte = 0;
  ASSERT_EQ(CIniFile::ReadIniFile(File(), L"Agree", L"Byte", &byte), 0u);
  EXPECT_EQ(byte, 0x0A);
}

TEST_F(IniFile, ReadsDropTheFirstAndLastCharacterBeforeConverting) {
  // Every value is converted after dropping its first and last character. "12345" becomes 234.
  // "<1F3>" is read as hex, and the byte keeps 0xF3. "<12ab>" stops at the first non-digit, giving
  // 12, and "<ab>" gives 0. 99999999999 saturates at 2^32 − 1 in 32 bits but fits in 64.
  Raw("[S]\nplain=12345\ntext=<abc>\nhex=<1F3>\nlead=<12ab>\nnone=<ab>\nhuge=<99999999999>\n");
  unsigned value = 0;
  ASSERT_EQ(CIniFile::ReadIniFile(File(), L"S", L"plain", &value), 0u);
  EXPECT_EQ(value, 234u) << "a value without brackets loses its outer digits";
  std::wstring text;
  ASSERT_EQ(CIniFile::ReadIniFile(File(), L"S", L"text", &text), 0u);
  EXPECT_EQ(text, L"abc");
  unsigned char byte = 0;
  ASSERT_EQ(CIniFile::ReadIniFile(File(), L"S", L"hex", &byte), 0u);
  EXPECT_EQ(byte, 0xF3) << "the low byte of 0x1F3";
  ASSERT_EQ(CIniFile::ReadIniFile(File(), L"S", L"lead", &value), 0u);
  EXPECT_EQ(value, 12u);
  ASSERT_EQ(CIniFile::ReadIniFile(File(), L"S", L"none", &value), 0u);
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(CIniFile::ReadIniFile(File(), L"S", L"huge", &value), 0u);
  EXPECT_EQ(value, 4294967295u) << "too large for 32 bits";
  unsigned long long wide = 0;
  ASSERT_EQ(CIniFile::ReadIniFile(File(), L"S", L"huge", &wide), 0u);
  EXPECT_EQ(wide, 99999999999ull);
}

TEST_F(IniFile, CallerBufferNeedsRoomForTheTerminator) {
  Raw("[S]\ntext=<abc>\n");
  wchar_t small[3] = {L'#', L'#', L'#'};
  // Three characters cannot hold "abc" plus its terminator, so the call answers 12 and copies
  // nothing; four is enough.
  EXPECT_EQ(CIniFile::ReadIniFile(File(), L"S", L"text", 3, small), 12u);
  EXPECT_EQ(small[0], L'#') << "nothing copied";
  wchar_t fits[4] = {};
  ASSERT_EQ(CIniFile::ReadIniFile(File(), L"S", L"text", 4, fits), 0u);
  EXPECT_EQ(std::wstring(fits), L"abc");
}

TEST_F(IniFile, EmptyValuesAndMissingEntries) {
  Raw("[S]\nbare=\n");
  std::wstring text = L"unchanged";
  // An entry with nothing after "=" counts as absent (1), while a written empty string is stored
  // as "<>" and reads back as empty (0). A missing key, section or file gives 1; a null path or a
  // null output gives 12.
  EXPECT_EQ(CIniFile::ReadIniFile(File(), L"S", L"bare", &text), 1u) << "nothing after '='";
  EXPECT_EQ(text, L"unchanged");
  ASSERT_EQ(CIniFile::WriteIniFile(File(), L"S", L"empty", L""), 0u);
  EXPECT_NE(Content().find("empty=<>"), std::string::npos);
  ASSERT_EQ(CIniFile::ReadIniFile(File(), L"S", L"empty", &text), 0u);
  EXPECT_EQ(text, L"");
  EXPECT_EQ(CIniFile::ReadIniFile(File(), L"S", L"missing", &text), 1u);
  EXPECT_EQ(CIniFile::ReadIniFile(File(), L"Other", L"bare", &text), 1u);
  const std::wstring absent = (dir / "absent.ini").wstring();
  EXPECT_EQ(CIniFile::ReadIniFile(absent.c_str(), L"S", L"bare", &text), 1u);
  EXPECT_EQ(CIniFile::ReadIniFile(nullptr, L"S", L"bare", &text), 12u);
  EXPECT_EQ(CIniFile::ReadIniFile(File(), L"S", L"bare", static_cast<std::wstring*>(nullptr)), 12u);
}

TEST_F(IniFile, NamesIgnoreCaseAndAWriteReplacesTheValue) {
  // Section and key names match regardless of case, so the second write replaces the first and one
  // pair remains.
  ASSERT_EQ(CIniFile::WriteIniFile(File(), L"Setting", L"Language", L"fr"), 0u);
  ASSERT_EQ(CIniFile::WriteIniFile(File(), L"SETTING", L"LANGUAGE", L"de"), 0u);
  std::wstring text;
  ASSERT_EQ(CIniFile::ReadIniFile(File(), L"setting", L"language", &text), 0u);
  EXPECT_EQ(text, L"de");
  std::vector<CIniKeyInfo> pairs;
  ASSERT_EQ(CIniFile::EnumKeyInfos(File(), L"Setting", 256, pairs), 0u);
  EXPECT_EQ(pairs.size(), 1u);
}

TEST_F(IniFile, EnumeratesPairsInFileOrder) {
  ASSERT_EQ(CIniFile::WriteIniFile(File(), L"Fp", L"first", L"x"), 0u);
  ASSERT_EQ(CIniFile::WriteIniFile(File(), L"Fp", L"second", L"x"), 0u);
  ASSERT_EQ(CIniFile::WriteIniFile(File(), L"Other", L"third", L"y"), 0u);
  std::vector<CIniKeyInfo> pairs;
  // Pairs come back in file order, and only from the named section. A missing section answers 0
  // and empties the list.
  ASSERT_EQ(CIniFile::EnumKeyInfos(File(), L"Fp", 256, pairs), 0u);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].m_Key, L"first");
  EXPECT_EQ(pairs[1].m_Key, L"second");
  EXPECT_EQ(pairs[0].m_Value, L"x");
  EXPECT_EQ(pairs[1].m_Value, L"x");

  ASSERT_EQ(CIniFile::EnumKeyInfos(File(), L"Missing", 256, pairs), 0u);
  EXPECT_TRUE(pairs.empty()) << "an empty section gives no pairs";
}

TEST_F(IniFile, ASectionThatDoesNotFitLeavesTheListAlone) {
  ASSERT_EQ(CIniFile::WriteIniFile(File(), L"Fp", L"first", L"x"), 0u);
  ASSERT_EQ(CIniFile::WriteIniFile(File(), L"Fp", L"second", L"x"), 0u);
  std::vector<CIniKeyInfo> pairs{CIniKeyInfo(L"kept", nullptr)};
  // "first=<x>" and "second=<x>" with their terminators take 21 characters.
  EXPECT_EQ(CIniFile::EnumKeyInfos(File(), L"Fp", 22, pairs), 1u);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].m_Key, L"kept");
  EXPECT_EQ(pairs[0].m_Value, L"");
  // With 23 characters the list fits, but the answer (21) is size − 2, which reads as "did not fit".
  EXPECT_EQ(CIniFile::EnumKeyInfos(File(), L"Fp", 23, pairs), 1u);
  EXPECT_EQ(pairs.size(), 1u);
  ASSERT_EQ(CIniFile::EnumKeyInfos(File(), L"Fp", 24, pairs), 0u);
  EXPECT_EQ(pairs.size(), 2u);
}

TEST_F(IniFile, EntriesWithoutBracketsSplitByPosition) {
  // An entry without "=" is split by position. "noeq" yields an empty key and the value "oe", its
  // middle once the outer characters are dropped. "k=v" yields an empty value for the same reason.
  Raw("; a comment\n[S]\n; another\n\nnoeq\nk=v\n");
  std::vector<CIniKeyInfo> pairs;
  ASSERT_EQ(CIniFile::EnumKeyInfos(File(), L"S", 256, pairs), 0u);
  ASSERT_EQ(pairs.size(), 2u) << "comments and blank lines are no entries";
  EXPECT_EQ(pairs[0].m_Key, L"");
  EXPECT_EQ(pairs[0].m_Value, L"oe");
  EXPECT_EQ(pairs[1].m_Key, L"k");
  EXPECT_EQ(pairs[1].m_Value, L"");
}

TEST_F(IniFile, WriteKeyInfosAndDeleteSection) {
  // The pair with an empty value round-trips as empty. DeleteSection matches the name regardless
  // of case, leaves other sections alone, and answers 0 even for a section that never existed.
  const std::vector<CIniKeyInfo> written{CIniKeyInfo(L"a", L"1"), CIniKeyInfo(L"b", L"two"), CIniKeyInfo(L"c", L"")};
  ASSERT_EQ(CIniFile::WriteKeyInfos(File(), L"Keys", written), 0u);
  ASSERT_EQ(CIniFile::WriteIniFile(File(), L"Keep", L"k", L"v"), 0u);
  std::vector<CIniKeyInfo> read;
  ASSERT_EQ(CIniFile::EnumKeyInfos(File(), L"Keys", 256, read), 0u);
  ASSERT_EQ(read.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read[i].m_Key, written[i].m_Key);
    EXPECT_EQ(read[i].m_Value, written[i].m_Value);
  }
  ASSERT_EQ(CIniFile::DeleteSection(File(), L"keys"), 0u);
  std::wstring text;
  EXPECT_EQ(CIniFile::ReadIniFile(File(), L"Keys", L"a", &text), 1u);
  ASSERT_EQ(CIniFile::ReadIniFile(File(), L"Keep", L"k", &text), 0u);
  EXPECT_EQ(text, L"v");
  EXPECT_EQ(CIniFile::DeleteSection(File(), L"Never"), 0u);
}

TEST_F(IniFile, WritesIntoAMissingFolderFail) {
  // Both writers answer 1 when the folder of the file does not exist.
  const std::wstring nowhere = (dir / "no-such-folder" / "setting.ini").wstring();
  EXPECT_EQ(CIniFile::WriteIniFile(nowhere.c_str(), L"S", L"k", L"v"), 1u);
  const std::vector<CIniKeyInfo> pairs{CIniKeyInfo(L"a", L"1"), CIniKeyInfo(L"b", L"2")};
  EXPECT_EQ(CIniFile::WriteKeyInfos(nowhere.c_str(), L"S", pairs), 1u);
}

TEST(IniKeyInfo, NullTextsAreEmptyAndCopiesAreDeep) {
  // A null key or value becomes an empty string, and copies and assignments do not share text.
  CIniKeyInfo a(nullptr, L"value");
  EXPECT_EQ(a.m_Key, L"");
  CIniKeyInfo b = a;
  b.m_Value = L"other";
  EXPECT_EQ(a.m_Value, L"value");
  a = b;
  EXPECT_EQ(a.m_Value, L"other");
}

}  // namespace
