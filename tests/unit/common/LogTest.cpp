/*
 * Exercises the logger through its C-style entry points: MyInitLogW and MyInitLogA set or clear
 * the log path and choose whether an existing file is deleted, and MyPrintLogA and MyPrintLogW
 * write one record per call. Each test sets a path inside the fixture's temporary directory,
 * prints, and then reads the whole file back in binary so that platform line ends stay visible.
 * TearDown clears the path after every test, so no test inherits another test's log. Together the
 * tests pin down the record layout, truncation to 4095 characters, delete-versus-append behaviour,
 * locale encoding of wide text, silent loss when the file cannot be opened, and whole records
 * under concurrent writers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Log/MyLog.h"
#include "Platform.h"
#include "TempDir.h"

namespace {

// Reads the file in binary mode, so CR LF pairs written on Windows reach the tests unchanged.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Line ends as the platform's text mode stores them.
#if defined(_WIN32)
const std::string kEol = "\r\n";
#else
const std::string kEol = "\n";
#endif

class LogTest : public ::testing::Test {
 protected:
  // A null path switches logging off, so records from a later test cannot land in this test's
  // directory.
  void TearDown() override { MyInitLogW(nullptr, 0); }
  testsupport::TempDir dir;
};

// With no path set, neither the narrow nor the wide printer may create a file, and CurrentPath
// reports an empty path.
TEST_F(LogTest, NothingIsWrittenBeforeAPathIsSet) {
  MyInitLogW(nullptr, 0);
  MyPrintLogA(1, "Caller", "hello %d\n", 1);
  MyPrintLogW(1, "Caller", L"hello %d\n", 1);
  EXPECT_TRUE(mylog::CurrentPath().empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(LogTest, RecordHasDateTimeCallerAndMessage) {
  const auto file = dir / "a.log";
  // Delete mode (1) on a file that does not exist yet: the init call alone must not create the
  // file, and the first print does.
  MyInitLogW(file.wstring().c_str(), 1);
  EXPECT_FALSE(std::filesystem::exists(file)) << "the first write creates the file";
  MyPrintLogA(1, "CSCSI::SendCmd2", "value %d\n", 42);
  const std::string text = ReadAll(file);
  // Month and day have no zero padding, and the time fields are one or two digits each; then a
  // colon, three spaces, the caller name, three dashes and the message.
  const std::regex shape(R"(^\d{4}-[1-9]\d?-[1-9]\d? \d{1,2}:\d{1,2}:\d{1,2}:   CSCSI::SendCmd2---value 42)");
  EXPECT_TRUE(std::regex_search(text, shape)) << text;
  EXPECT_EQ(text.substr(text.size() - kEol.size()), kEol);
}

// With mode 0 the init keeps an existing file and appends to it, so both records survive the
// second init. Mode 1, here through the narrow initialiser, removes the file at init time, so only
// records printed afterwards remain.
TEST_F(LogTest, DeleteOldRemovesAndKeepAppends) {
  const auto file = dir / "b.log";
  MyInitLogW(file.wstring().c_str(), 0);
  MyPrintLogA(1, "F", "one\n");
  MyInitLogW(file.wstring().c_str(), 0);
  MyPrintLogA(1, "F", "two\n");
  std::string text = ReadAll(file);
  EXPECT_NE(text.find("---one"), std::string::npos);
  EXPECT_NE(text.find("---two"), std::string::npos);
  MyInitLogA(file.string().c_str(), 1);
  EXPECT_FALSE(std::filesystem::exists(file));
  MyPrintLogA(1, "F", "three\n");
  text = ReadAll(file);
  EXPECT_EQ(text.find("---one"), std::string::npos);
  EXPECT_NE(text.find("---three"), std::string::npos);
}

TEST_F(LogTest, LongMessagesAreCutTo4095Characters) {
  const auto file = dir / "c.log";
  MyInitLogW(file.wstring().c_str(), 1);
  const std::string longA(5000, 'a');
  MyPrintLogA(1, "F", "%s", longA.c_str());
  const std::wstring longW(6000, L'w');
  MyPrintLogW(1, "F", L"%ls", longW.c_str());
  const std::string text = ReadAll(file);
  // The caller name "F" contains no dashes, so the two finds land on the separators of the narrow
  // record and the wide record, in that order.
  const size_t a = text.find("---");
  const size_t w = text.find("---", a + 3);
  ASSERT_NE(w, std::string::npos);
  // Exactly 4095 'a' characters, after which the next record begins.
  EXPECT_EQ(text.find_first_not_of('a', a + 3) - (a + 3), 4095u);
  EXPECT_EQ(text.find_first_not_of('w', w + 3), std::string::npos);
  // The wide record is last and its format has no newline, so everything from its separator to the
  // end of the file is message: 4095 'w' and no line end.
  EXPECT_EQ(text.size() - (w + 3), 4095u);
}

// The limit counts characters, not bytes. In case one, 4104 characters keep 4094 'a' and one é. In
// case two, 5000 é keep 4095 é. In case three, 3000 characters stay whole even though they are
// 9000 bytes in UTF-8.
TEST_F(LogTest, NarrowMessagesAreCutOnACharacter) {
  // Two-byte characters in the UTF-8 locale: a cut at 4095 bytes would fall inside one.
  const std::wstring a4094(4094, L'a');
  const struct {
    std::wstring message, kept;
  } cases[] = {{a4094 + std::wstring(10, L'\u00E9'), a4094 + L'\u00E9'},
               {std::wstring(5000, L'\u00E9'), std::wstring(4095, L'\u00E9')},
               {std::wstring(3000, L'\u53C2'), std::wstring(3000, L'\u53C2')}};
  for (const auto& c : cases) {
    const auto file = dir / "cut.log";
    // Delete mode removes the previous case's file at each init, so the find reaches only this
    // case's record.
    MyInitLogW(file.wstring().c_str(), 1);
    MyPrintLogA(1, "F", "%s", plat::WideToAnsi(c.message).c_str());
    const std::string text = ReadAll(file);
    const size_t at = text.find("---");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(text.substr(at + 3) == plat::WideToAnsi(c.kept))
        << c.message.size() << " characters gave " << text.size() - at - 3 << " bytes";
  }
}

// The text is passed as a %s argument, so its percent signs must appear verbatim in the record.
TEST_F(LogTest, PercentSignInNarrowMessageIsKept) {
  const auto file = dir / "d.log";
  MyInitLogW(file.wstring().c_str(), 1);
  MyPrintLogA(1, "F", "%s", "100% done %d");
  EXPECT_NE(ReadAll(file).find("---100% done %d"), std::string::npos);
}

TEST_F(LogTest, WideTextIsStoredInTheLocaleEncoding) {
  const auto file = dir / "e.log";
  MyInitLogW(file.wstring().c_str(), 1);
  MyPrintLogW(0, "F", L"参数错误\n");
  // The stored bytes must equal plat::WideToAnsi of the message, the same narrow encoding the
  // other tests expect.
  EXPECT_NE(ReadAll(file).find(plat::WideToAnsi(L"参数错误")), std::string::npos);
}

TEST_F(LogTest, UnopenableLogDropsRecordsSilently) {
  const auto file = dir / "missing-folder" / "f.log";
  // The parent folder does not exist and is not created, so the print must return normally and
  // leave no file behind.
  MyInitLogW(file.wstring().c_str(), 1);
  MyPrintLogA(1, "F", "lost\n");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveRecords) {
  const auto file = dir / "g.log";
  MyInitLogW(file.wstring().c_str(), 1);
  std::vector<std::thread> threads;
  // Four threads each print 50 records of 300 copies of one letter, 'a' to 'd'.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      const std::string body(300, static_cast<char>('a' + t));
      for (int i = 0; i < 50; ++i) MyPrintLogA(1, "T", "%s\n", body.c_str());
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream lines(ReadAll(file));
  std::string line;
  int count = 0;
  // The backreference forces the 300 characters after the last separator to be a single repeated
  // letter, so two records spliced together fail to match. The \r? accepts the CR that getline
  // leaves on Windows.
  const std::regex shape(R"(^.*---([a-d])\1{299}\r?$)");
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, shape)) << line.substr(0, 80);
  }
  // Four threads times 50 records gives 200 lines, so no record may be lost or split across lines.
  EXPECT_EQ(count, 200);
}

}  // namespace
