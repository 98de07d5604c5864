// The agreement text readers of both programs, and the shipped agreement files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Agreement/AgreementText.h"
#include "Platform.h"
#include "TempDir.h"

namespace {

void WriteFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

bool IsValidUtf8(const std::string& text) {
  // Round trip through the platform's converter keeps valid UTF-8 unchanged.
  return plat::WideToUtf8(plat::Utf8ToWide(text)) == text &&
         plat::Utf8ToWide(text).find(L'\xFFFD') == std::wstring::npos;
}

TEST(AgreementRows, OneRowPerLineWithLineEndsRemoved) {
  testsupport::TempDir dir;
  const auto file = dir / "English.txt";
  WriteFile(file, "first\r\nsecond\n\nlast without end");
  EXPECT_EQ(appcore::ReadAgreementRows(file),
            (std::vector<std::wstring>{L"first", L"second", L"", L"last without end"}));
  EXPECT_TRUE(appcore::ReadAgreementRows(dir / "Missing.txt").empty());
  EXPECT_TRUE(appcore::ReadAgreementRows({}).empty());
}

TEST(AgreementRows, LongLinesAreSplitIntoRowsOfAtMost1023Bytes) {
  testsupport::TempDir dir;
  const auto file = dir / "Long.txt";
  struct Case {
    size_t length;
    std::vector<size_t> rows;
  };
  const Case cases[] = {{1023, {1023}}, {1024, {1023, 1}}, {2500, {1023, 1023, 454}}};
  for (const auto& c : cases) {
    WriteFile(file, std::string(c.length, 'a') + "\nnext\n");
    const auto rows = appcore::ReadAgreementRows(file);
    ASSERT_EQ(rows.size(), c.rows.size() + 1) << c.length;
    for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(rows[i].size(), c.rows[i]) << c.length;
    EXPECT_EQ(rows.back(), L"next");
  }
}

// A character of several bytes that would straddle the 1023rd byte goes whole to the next row.
TEST(AgreementRows, ALongLineIsNeverCutInsideACharacter) {
  testsupport::TempDir dir;
  const auto file = dir / "French.txt";
  std::wstring line(1022, L'a');
  line += L"\u00E9t\u00E9 ";  // "été ": two bytes each in UTF-8, one in a Western code page
  for (int i = 0; i < 300; ++i) line += L"\u00E9";
  const std::string bytes = plat::WideToAnsi(line);
  ASSERT_EQ(plat::AnsiToWide(bytes), line) << "the test's text must fit the code page";
  WriteFile(file, bytes + "\n");

  const auto rows = appcore::ReadAgreementRows(file);
  ASSERT_GE(rows.size(), 2u);
  std::wstring joined;
  for (const auto& row : rows) {
    EXPECT_LE(plat::WideToAnsi(row).size(), appcore::kAgreementRowBytes);
    joined += row;
  }
  EXPECT_EQ(joined, line);
  if (plat::WideToAnsi(L"\u00E9").size() == 2) {
    EXPECT_EQ(rows[0], std::wstring(1022, L'a'));
  }
}

// Each choice shows only the chosen text; a missing file leaves the list empty.
TEST(AgreementRows, ASecondLanguageReplacesTheRowsShown) {
  testsupport::TempDir dir;
  WriteFile(dir / "English.txt", "E1\nE2\n");
  WriteFile(dir / "French.txt", "F1\nF2\nF3\n");
  std::vector<std::wstring> list;
  appcore::LoadAgreementRows(appcore::AgreementFilePath(dir.path(), "English"), list);
  EXPECT_EQ(list, (std::vector<std::wstring>{L"E1", L"E2"}));
  appcore::LoadAgreementRows(appcore::AgreementFilePath(dir.path(), "French"), list);
  EXPECT_EQ(list, (std::vector<std::wstring>{L"F1", L"F2", L"F3"}));
  appcore::LoadAgreementRows(appcore::AgreementFilePath(dir.path(), "German"), list);
  EXPECT_TRUE(list.empty());
}

TEST(AgreementPieces, PiecesAreAtMost255BytesAndNeverSplitACharacter) {
  testsupport::TempDir dir;
  const auto file = dir / "French.txt";
  // 254 ASCII bytes, then "é" whose second byte is the 256th byte of the file.
  const std::string content = std::string(254, 'a') + "\xC3\xA9" + std::string(300, 'b') + "\xE2\x80\xA6";
  WriteFile(file, content);
  std::vector<std::string> pieces;
  ASSERT_TRUE(appcore::ReadAgreementPieces(file, [&](std::string_view p) { pieces.emplace_back(p); }));
  ASSERT_GE(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], std::string(254, 'a'));
  std::string joined;
  for (const auto& piece : pieces) {
    EXPECT_LE(piece.size(), appcore::kAgreementPieceBytes);
    EXPECT_TRUE(IsValidUtf8(piece));
    joined += piece;
  }
  EXPECT_EQ(joined, content);
}

// An agreement text over a megabyte is no agreement text: it is neither read in pieces nor in rows.
TEST(AgreementPieces, ATextOverAMegabyteIsNotRead) {
  testsupport::TempDir dir;
  const auto file = dir / "French.txt";
  WriteFile(file, std::string(1024 * 1024, 'a'));
  size_t bytes = 0;
  ASSERT_TRUE(appcore::ReadAgreementPieces(file, [&](std::string_view p) { bytes += p.size(); }));
  EXPECT_EQ(bytes, 1024u * 1024u);
  WriteFile(file, std::string(20 * 1024 * 1024, 'a'));
  bool called = false;
  EXPECT_FALSE(appcore::ReadAgreementPieces(file, [&](std::string_view) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_TRUE(appcore::ReadAgreementRows(file).empty());
}

TEST(AgreementPieces, BytesThatAreNotUtf8ArriveAsReplacementCharacters) {
  testsupport::TempDir dir;
  const auto file = dir / "Bad.txt";
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"ok\xFFok", "ok" + r + "ok"},
      {"\xC0\xAF", r + r},                 // overlong "/"
      {"\xED\xA0\x80x", r + r + r + "x"},  // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
      {"end\xE2\x80", "end" + r + r},      // cut off at the end of the file
      {"", ""},
  };
  for (const auto& c : cases) {
    WriteFile(file, c.bytes);
    EXPECT_EQ(appcore::ReadAgreementText(file), c.text);
  }
  EXPECT_FALSE(appcore::ReadAgreementPieces(dir / "Missing.txt", [](std::string_view) { FAIL(); }));
  EXPECT_EQ(appcore::ReadAgreementText(dir / "Missing.txt"), "");
}

// The five files as built for this program read back with their accents in its own reader.
TEST(ShippedAgreements, AllFiveExistAndReadInThisProgramsEncoding) {
  const std::filesystem::path folder = ZARNET_AGREEMENT_DIR;
  const std::wstring accents[] = {L"", L"\u00E9", L"\u00FC", L"\u00E0", L"\u00F1"};
  for (size_t i = 0; i < appcore::kAgreementLanguages.size(); ++i) {
    const auto file = appcore::AgreementFilePath(folder, appcore::kAgreementLanguages[i]);
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
#if defined(_WIN32)
    const auto rows = appcore::ReadAgreementRows(file);
    ASSERT_GT(rows.size(), 20u) << file;
    std::wstring all;
    for (const auto& row : rows) {
      EXPECT_LE(row.size(), 80u) << file;
      all += row + L"\n";
    }
#else
    const std::wstring all = plat::Utf8ToWide(appcore::ReadAgreementText(file));
    ASSERT_GT(all.size(), 1000u) << file;
#endif
    EXPECT_EQ(all.find(L'\xFFFD'), std::wstring::npos) << file;
    EXPECT_NE(all.find(accents[i]), std::wstring::npos) << file;
  }
}

}  // namespace
