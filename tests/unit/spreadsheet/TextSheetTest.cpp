/*
 * Tests the delimited-text form of the spreadsheet export object. Each test opens a table file in
 * its own temporary folder through the fixture, then sets or reads cells by column and row.
 * Results are checked against the file's exact bytes or by reading the cells back. Writes are
 * compared with Utf16File output, while reads are fed hand-made files in other encodings and with
 * other separators. Error paths are checked through the last-error text, the row count and whether
 * the table or its backup file exists.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Odbc/Utf16.h"
#include "SpreadSheet/SpreadSheet.h"
#include "TempDir.h"

namespace {

// Reads raw bytes so comparisons see the byte-order mark and line endings exactly as stored.
std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binary mode keeps embedded NUL bytes and CR LF pairs unchanged; the temporary stream is flushed
// and closed when the statement ends.
void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The file form this writer produces: UTF-16LE after a byte-order mark.
std::string Utf16File(const std::wstring& text) {
  std::string out = "\xFF\xFE";
  // Each UTF-16 code unit is written low byte first, so a unit 0x00E9 becomes the bytes 0xE9 then
  // 0x00.
  for (char16_t unit : plat::ToUtf16(text)) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

// Each test gets a fresh temporary folder; the table path inside it may be reassigned before Open,
// as the failed-write test does.
class TextSheetTest : public ::testing::Test {
 protected:
  // Wraps the raw pointer from CreateExcelExportObj so it is released at scope end. For this text
  // form the second argument is the field separator, and backup asks for a copy of the table as
  // read at opening.
  SpreadSheetPtr Open(const std::wstring& separator = L",", bool backup = false) {
    return SpreadSheetPtr(CreateExcelExportObj(file.wstring(), separator, backup));
  }
  // Records a failure naming the cell when GetCellText returns false, but still returns the text
  // so the caller's comparison runs.
  std::wstring Cell(CSpreadSheetImp& sheet, short column, long row) {
    std::wstring text;
    EXPECT_TRUE(sheet.GetCellText(text, column, row)) << "column " << column << " row " << row;
    return text;
  }
  testsupport::TempDir dir;
  // Declared after dir, so dir is already built when this path is derived from it.
  std::filesystem::path file = dir / "table.csv";
};

// Setting column 2 of row 5 on an empty table creates rows 1 to 4 as empty rows two fields wide.
// All five rows are written with every field quoted and CR LF after each line.
TEST_F(TextSheetTest, CellInRowFiveOfAnEmptyTableFillsRowsOneToFour) {
  auto sheet = Open();
  ASSERT_TRUE(sheet->SetCellText(L"x", 2, 5));
  EXPECT_EQ(sheet->GetRowCount(), 5);
  EXPECT_EQ(ReadBytes(file), Utf16File(L"\"\",\"\"\r\n"
                                       L"\"\",\"\"\r\n"
                                       L"\"\",\"\"\r\n"
                                       L"\"\",\"\"\r\n"
                                       L"\"\",\"x\"\r\n"));
  // The filler cells read back as empty text rather than failing.
  EXPECT_EQ(Cell(*sheet, 1, 3), L"");
  EXPECT_EQ(Cell(*sheet, 2, 5), L"x");
}

// Column 0 fails for both set and get with the same error text, adds no row and never creates the
// file.
TEST_F(TextSheetTest, ColumnZeroIsRefused) {
  auto sheet = Open();
  std::wstring text = L"unchanged";
  EXPECT_FALSE(sheet->SetCellText(L"x", 0, 1));
  EXPECT_EQ(sheet->GetLastErrorText(), L"Column cannot be zero\n");
  EXPECT_EQ(sheet->GetRowCount(), 0);
  EXPECT_FALSE(sheet->GetCellText(text, 0, 1));
  EXPECT_EQ(sheet->GetLastErrorText(), L"Column cannot be zero\n");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(TextSheetTest, ReadsHeaderAndRowsOfAnExistingFile) {
  // Quoted and unquoted lines, a lone quoted field, rows of different widths.
  WriteBytes(file, "\"Name\";\"City\";\"Note\"\r\n"
                   "Ann;Oslo\n"
                   "\"solo\"\r\n"
                   "\"Bob\";\"Le Mans; Sarthe\";\"\"\r\n");
  // The separator given at opening splits the fields, so the semicolon inside the quoted city
  // stays in its field.
  auto sheet = Open(L";");
  // Both CR LF and a bare LF end a line, so four rows are read.
  ASSERT_EQ(sheet->GetRowCount(), 4);
  EXPECT_EQ(Cell(*sheet, 1, 1), L"Name");
  EXPECT_EQ(Cell(*sheet, 3, 1), L"Note");
  EXPECT_EQ(Cell(*sheet, 2, 2), L"Oslo");
  EXPECT_EQ(Cell(*sheet, 1, 3), L"solo");
  EXPECT_EQ(Cell(*sheet, 2, 4), L"Le Mans; Sarthe");
  EXPECT_EQ(Cell(*sheet, 3, 4), L"");

  std::wstring text = L"old";
  // A column past this row's own width fails and clears the output text, even though other rows
  // are three wide.
  EXPECT_FALSE(sheet->GetCellText(text, 3, 2)) << "row 2 has two fields";
  EXPECT_EQ(text, L"");
  // Row 5 lies past the four rows read, so reading fails instead of creating the row.
  EXPECT_FALSE(sheet->GetCellText(text, 1, 5));
  EXPECT_EQ(sheet->GetLastErrorText(), L"Error reading row\n");

  // A new row takes the width of the widest row.
  ASSERT_TRUE(sheet->SetCellText(L"new", 1, 6));
  // Row 5 was filled in on the way to row 6, and both take the width of three from rows 1 and 4.
  EXPECT_EQ(Cell(*sheet, 3, 5), L"");
  EXPECT_EQ(Cell(*sheet, 3, 6), L"");
}

// Only the changed row is rewritten in quoted form; the untouched header line keeps its original
// unquoted text, though the whole file is now UTF-16LE.
TEST_F(TextSheetTest, UnchangedLinesAreWrittenBackAsTheyWere) {
  WriteBytes(file, "Name,City\r\nAnn,Oslo\r\n");
  auto sheet = Open();
  ASSERT_TRUE(sheet->SetCellText(L"Bergen", 2, 2));
  EXPECT_EQ(ReadBytes(file), Utf16File(L"Name,City\r\n\"Ann\",\"Bergen\"\r\n"));
}

// The inner scope destroys the first object before the reopen, so the second object reads what the
// first wrote. The texts test non-ASCII letters, a comma that is not the tab separator, and
// embedded quotes surviving the quoting.
TEST_F(TextSheetTest, WhatIsWrittenReadsBack) {
  {
    auto sheet = Open(L"\t");
    ASSERT_TRUE(sheet->SetCellText(L"Stadt", 1, 1));
    ASSERT_TRUE(sheet->SetCellText(L"Grüße aus Zürich, 日本", 1, 2));
    ASSERT_TRUE(sheet->SetCellText(L"a \"quoted\" word", 2, 2));
  }
  auto sheet = Open(L"\t");
  ASSERT_EQ(sheet->GetRowCount(), 2);
  EXPECT_EQ(Cell(*sheet, 1, 2), L"Grüße aus Zürich, 日本");
  EXPECT_EQ(Cell(*sheet, 2, 2), L"a \"quoted\" word");
  EXPECT_EQ(Cell(*sheet, 1, 1), L"Stadt");
}

TEST_F(TextSheetTest, FilesInOtherEncodingsAreRead) {
  // The explicit lengths passed to std::string keep the embedded NUL bytes that a C string literal
  // would cut short.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF\"K\xC3\xB6ln\",\"2\"\r\n"},
      {"UTF-16LE without one", std::string("\"\0K\0\xF6\0l\0n\0\"\0,\0\"\0" "2\0\"\0", 20)},
      {"UTF-16BE with one", std::string("\xFE\xFF\0\"\0K\0\xF6\0l\0n\0\"\0,\0\"\0" "2\0\"", 22)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the file and opens anew, since the object reads the table when it is
    // created.
    WriteBytes(file, c.bytes);
    auto sheet = Open();
    ASSERT_EQ(sheet->GetRowCount(), 1);
    EXPECT_EQ(Cell(*sheet, 1, 1), L"K\u00F6ln");
    EXPECT_EQ(Cell(*sheet, 2, 1), L"2");
  }
}

// The backup is the table name with .bak appended. It holds the bytes read at opening, even after
// the changed table has been written.
TEST_F(TextSheetTest, BackupCopiesTheTableReadAtOpening) {
  const std::string original = Utf16File(L"\"h1\",\"h2\"\r\n\"a\",\"b\"\r\n");
  WriteBytes(file, original);
  const auto backup = dir / "table.csv.bak";
  {
    auto sheet = Open(L",", true);
    // KeepsBackup is reached through CSpreadSheet, hence the downcast from the interface type.
    EXPECT_TRUE(static_cast<CSpreadSheet&>(*sheet).KeepsBackup());
    ASSERT_TRUE(sheet->SetCellText(L"changed", 1, 2));
  }
  EXPECT_EQ(ReadBytes(backup), original);
  EXPECT_NE(ReadBytes(file), original);
}

TEST_F(TextSheetTest, NoBackupWithoutATableAndAFailedBackupIsReported) {
  {
    // With no table file, the backup flag stays set but no .bak file is made.
    auto sheet = Open(L",", true);  // nothing to back up yet
    EXPECT_TRUE(static_cast<CSpreadSheet&>(*sheet).KeepsBackup());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "table.csv.bak"));

  WriteBytes(file, "\"a\"\r\n");
  std::filesystem::create_directory(dir / "table.csv.bak");  // cannot be written as a file
  auto sheet = Open(L",", true);
  // The copy to a folder path fails, so the flag is cleared and the error text set, yet the table
  // is still read.
  EXPECT_FALSE(static_cast<CSpreadSheet&>(*sheet).KeepsBackup());
  EXPECT_EQ(sheet->GetLastErrorText(), L"Error writing file\n");
  EXPECT_EQ(Cell(*sheet, 1, 1), L"a");
}

// Between BeginBatch and WriteOut no change reaches the disk; WriteOut writes every pending row
// and ends batch mode.
TEST_F(TextSheetTest, BatchDefersWritingUntilWriteOut) {
  auto sheet = Open();
  sheet->BeginBatch();
  ASSERT_TRUE(sheet->SetCellText(L"a", 1, 1));
  ASSERT_TRUE(sheet->SetCellText(L"b", 1, 2));
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(sheet->WriteOut());
  EXPECT_EQ(ReadBytes(file), Utf16File(L"\"a\"\r\n\"b\"\r\n"));
  // The batch has ended: the next change is written at once.
  ASSERT_TRUE(sheet->SetCellText(L"c", 1, 3));
  EXPECT_EQ(ReadBytes(file), Utf16File(L"\"a\"\r\n\"b\"\r\n\"c\"\r\n"));
}

TEST_F(TextSheetTest, FailedWriteIsReportedAndTheChangeKept) {
  // The parent folder does not exist, so every write fails; the path is changed before Open
  // because the object takes it at creation.
  file = dir / "missing-folder" / "table.csv";
  auto sheet = Open();
  EXPECT_FALSE(sheet->SetCellText(L"a", 1, 1));
  EXPECT_EQ(sheet->GetLastErrorText(), L"Error writing file\n");
  EXPECT_EQ(Cell(*sheet, 1, 1), L"a");
}

// Row 0 means the current row, which is row 1 on an empty table and then the row last set. Reading
// row 1 does not move it, so row 0 still means row 3 after that read.
TEST_F(TextSheetTest, RowZeroIsTheCurrentRowAndReadsDoNotMoveIt) {
  auto sheet = Open();
  ASSERT_TRUE(sheet->SetCellText(L"first", 1, 0));
  EXPECT_EQ(Cell(*sheet, 1, 1), L"first");
  ASSERT_TRUE(sheet->SetCellText(L"third", 1, 3));
  EXPECT_EQ(Cell(*sheet, 1, 1), L"first");
  EXPECT_EQ(Cell(*sheet, 1, 0), L"third");
  ASSERT_TRUE(sheet->SetCellText(L"again", 2, 0));
  EXPECT_EQ(Cell(*sheet, 2, 3), L"again");
}

// Negative columns and rows, and a row one past kMaxTextRows, are all refused without adding any
// row.
TEST_F(TextSheetTest, RowsAndColumnsOutOfRangeAreRefused) {
  auto sheet = Open();
  for (const auto& [column, row] : {std::pair<short, long>{-1, 1}, {1, -1},
                                    {1, CSpreadSheet::kMaxTextRows + 1}}) {
    EXPECT_FALSE(sheet->SetCellText(L"x", column, row)) << column << "," << row;
  }
  EXPECT_EQ(sheet->GetRowCount(), 0);
}

// CreateExcelExportObj hands out a raw pointer that DestroyExcelExportObj frees; a null pointer
// must be accepted and ignored.
TEST(SpreadSheetExportTest, DestroyReleasesAndIgnoresNull) {
  testsupport::TempDir dir;
  CSpreadSheetImp* sheet = CreateExcelExportObj((dir / "t.txt").wstring(), L",", false);
  ASSERT_NE(sheet, nullptr);
  DestroyExcelExportObj(sheet);  // the sanitizer build reports a leak or a double free
  DestroyExcelExportObj(nullptr);
}

}  // namespace
