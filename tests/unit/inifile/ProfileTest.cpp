// The profile functions under CIniFile, where Windows has its own rules: trimming, quotes,
// comments, truncation and the answer of a section that does not fit. Linux follows them.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include "Storage/Profile.h"
#include "TempDir.h"

namespace {

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream out(dir / "p.ini", std::ios::binary);
    // The file has a comment before any section, a comment and a blank line inside [Sec], a padded
    // pair, a line without "=", an empty value, quoted values, a lone quote, the key K1 repeated
    // in a different case, and a second section.
    out << "; top\r\n[Sec]\r\n; comment\r\n\r\n  k1  =  v1  \r\nnoeq\r\nempty=\r\nq=\"quoted\"\r\nq2='x'\r\n"
           "q3=\"\r\nK1=dup\r\n[Other]\r\na=<1>\r\n";
  }
  uint32_t Get(const wchar_t* section, const wchar_t* key, uint32_t size = 64) {
    // Fills size + 1 marker characters so any write past the answer would show, then shrinks the
    // text to the returned count.
    text.assign(size + 1, L'#');
    const uint32_t n = plat::profile::GetString(file.c_str(), section, key, L"", text.data(), size);
    text.resize(n);
    return n;
  }
  testsupport::TempDir dir;
  std::wstring file = (dir / "p.ini").wstring();
  std::wstring text;
};

// Key and value are trimmed of spaces. "K1" finds the earlier "k1" because names ignore case.
// Matching double or single quotes are removed, but a lone quote is kept. A line without "=", an
// empty value, a comment line and a missing key all give the empty fallback.
TEST_F(Profile, ValuesAreTrimmedAndLoseMatchingQuotes) {
  const struct {
    const wchar_t* key;
    const wchar_t* value;
  } rows[] = {
      {L"k1", L"v1"},        {L"K1", L"v1"},  // the first of two same names
      {L"q", L"quoted"},      {L"q2", L"x"},   {L"q3", L"\""},  // a lone quote stays
      {L"noeq", L""},         {L"empty", L""}, {L"; comment", L""}, {L"missing", L""},
  };
  for (const auto& r : rows) {
    Get(L"Sec", r.key);
    EXPECT_EQ(text, r.value) << r.key;
  }
}

#ifndef _WIN32
// A settings file that is a link to an endless device, or a FIFO, reads as no file at once.
TEST_F(Profile, ADeviceOrAFifoIsNoProfileFile) {
  std::filesystem::create_symlink("/dev/zero", dir / "zero.ini");
  // Mode 0600 gives the owner read and write access to the FIFO; nothing writes to it, so the
  // fallback is the only possible result.
  ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
  for (const char* name : {"zero.ini", "fifo.ini"}) {
    file = (dir / name).wstring();
    text.assign(65, L'#');
    const uint32_t n = plat::profile::GetString(file.c_str(), L"Sec", L"k1", L"fallback", text.data(), 64);
    EXPECT_EQ(std::wstring(text.data(), n), L"fallback") << name;
  }
}
#endif

TEST_F(Profile, LongValuesAreCutToTheBuffer) {
  // The value is returned raw, brackets included, and cut to size − 1 characters: size 1 gives 0,
  // size 2 gives "<", size 4 gives the whole "<1>".
  EXPECT_EQ(Get(L"Other", L"a", 1), 0u);
  EXPECT_EQ(Get(L"Other", L"a", 2), 1u);
  EXPECT_EQ(text, L"<");
  EXPECT_EQ(Get(L"Other", L"a", 3), 2u);
  EXPECT_EQ(Get(L"Other", L"a", 4), 3u);
  EXPECT_EQ(text, L"<1>");
}

TEST_F(Profile, SectionListsEntriesAndAnswersSizeMinusTwoWhenCut) {
  // k1=v1|noeq|empty=|q="quoted"|q2='x'|q3="|K1=dup| : 48 characters with the terminators.
  const std::wstring full(L"k1=v1\0noeq\0empty=\0q=\"quoted\"\0q2='x'\0q3=\"\0K1=dup\0", 48);
  const struct {
    uint32_t size, answer;
    std::wstring listed;  // what the buffer holds, both closing terminators included
  } rows[] = {
      {200, 48, full + L'\0'},
      {50, 48, full + L'\0'},
      {49, 47, full + L'\0'},  // complete, but answered as cut
      {48, 46, full.substr(0, 46) + std::wstring(2, L'\0')},
      {10, 8, std::wstring(L"k1=v1\0no\0\0", 10)},
  };
  for (const auto& r : rows) {
    // The marker fill shows exactly how far the call wrote.
    std::wstring buffer(r.size, L'#');
    EXPECT_EQ(plat::profile::GetSection(file.c_str(), L"sec", buffer.data(), r.size), r.answer) << r.size;
    EXPECT_EQ(buffer.substr(0, r.listed.size()), r.listed) << r.size;
  }
  wchar_t empty[8];
  // A missing section answers 0 and still writes a terminator at the start.
  EXPECT_EQ(plat::profile::GetSection(file.c_str(), L"None", empty, 8), 0u);
  EXPECT_EQ(empty[0], L'\0');
}

TEST_F(Profile, WritesKeepTheRestOfTheFile) {
  // The padded value reads back trimmed. Writing to "sec" updates the existing [Sec] key because
  // names ignore case, and a null value removes key "a".
  ASSERT_TRUE(plat::profile::WriteString(file.c_str(), L"Other", L"b", L"  two  "));
  ASSERT_TRUE(plat::profile::WriteString(file.c_str(), L"sec", L"k1", L"new"));
  ASSERT_TRUE(plat::profile::WriteString(file.c_str(), L"Other", L"a", nullptr));
  Get(L"Other", L"b");
  EXPECT_EQ(text, L"two");
  Get(L"Sec", L"k1");
  EXPECT_EQ(text, L"new");
  Get(L"Other", L"a");
  EXPECT_EQ(text, L"");
  Get(L"Sec", L"q");
  EXPECT_EQ(text, L"quoted");
  std::wstring buffer(64, L'#');
  // "b=two" is 5 characters plus its terminator, so 6.
  EXPECT_EQ(plat::profile::GetSection(file.c_str(), L"Other", buffer.data(), 64), 6u) << "only b=two is left";
  ASSERT_TRUE(plat::profile::DeleteSection(file.c_str(), L"SEC"));
  Get(L"Sec", L"q");
  EXPECT_EQ(text, L"");
  Get(L"Other", L"b");
  EXPECT_EQ(text, L"two");
  const std::wstring absent = (dir / "absent.ini").wstring();
  // Deleting from a file that does not exist succeeds and creates nothing.
  EXPECT_TRUE(plat::profile::DeleteSection(absent.c_str(), L"S"));
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.ini")) << "deleting from no file creates none";
}

}  // namespace
