// Workbook mode against the recording ODBC layer: the SQL texts, the driver search and the
// failure paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RecordingOdbc.h"
#include "SpreadSheet/SpreadSheet.h"

namespace {

using Texts = std::vector<std::wstring>;

// The .xls ending selects workbook mode, so Open talks to the recording ODBC layer instead of the
// file system.
const std::wstring kBook = L"C:\\data\\book.xls";
// The query for a sheet named Data is that name followed by a fixed cell range.
const std::wstring kSelectData = L"SELECT * FROM [Data$A1:IV65536]";

// Name and City form the header, so reading this table gives three rows: the header is row 1 and
// the people are rows 2 and 3.
plat::odbc::Table PeopleTable() {
  return plat::odbc::Table{{L"Name", L"City"}, {{L"Ann", L"Oslo"}, {L"Bob", L"Rome"}}};
}

class WorkbookSheetTest : public ::testing::Test {
 protected:
  // The layer is installed per test and removed afterwards, so no test sees another's recorded
  // SQL, tables or failure settings.
  void SetUp() override { plat::odbc::Install(odbc); }
  void TearDown() override { plat::odbc::Install(nullptr); }

  // In workbook mode the second argument of CreateExcelExportObj is the sheet name, not a
  // separator.
  SpreadSheetPtr Open(const std::wstring& sheet = L"Data", bool backup = false,
                      const std::wstring& path = kBook) {
    return SpreadSheetPtr(CreateExcelExportObj(path, sheet, backup));
  }
  std::wstring Cell(CSpreadSheetImp& sheet, short column, long row) {
    std::wstring text;
    EXPECT_TRUE(sheet.GetCellText(text, column, row)) << "column " << column << " row " << row;
    return text;
  }

  // Tests set drivers, tables, failure triggers and read status on this object before Open, then
  // inspect the recorded connections, queries and statements.
  std::shared_ptr<testsupport::RecordingOdbc> odbc =
      std::make_shared<testsupport::RecordingOdbc>();
};

TEST_F(WorkbookSheetTest, PathEndingChoosesTheForm) {
  // With no drivers listed, choosing the form evidently needs no ODBC driver.
  odbc->drivers.clear();
  const struct {
    const wchar_t* path;
    bool workbook;
  } cases[] = {
      {L"book.XLS", true},  {L"book.xls", true}, {L"book.Lib", true},       {L"book.xlsx", false},
      {L"book.csv", false}, {L"xls", false},     {L"dir.xls/t.txt", false},
  };
  for (const auto& c : cases) {
    CSpreadSheet sheet(c.path, L",", false);
    EXPECT_EQ(sheet.IsWorkbook(), c.workbook) << std::filesystem::path(c.path).string();
  }
}

// The connection string names the workbook driver, marks the first row as header names, allows
// writing, and points both CREATE_DB and DBQ at the path. One SELECT then reads the sheet.
TEST_F(WorkbookSheetTest, FindsTheDriverAndReadsTheSheet) {
  odbc->tables[kSelectData] = PeopleTable();
  auto sheet = Open();
  EXPECT_EQ(odbc->connections,
            Texts{L"DRIVER={Test Excel Driver (*.xls)};DSN='';FIRSTROWHASNAMES=1;READONLY=FALSE;"
                  L"CREATE_DB=\"C:\\data\\book.xls\";DBQ=C:\\data\\book.xls"});
  EXPECT_EQ(odbc->queries, Texts{kSelectData});
  ASSERT_EQ(sheet->GetRowCount(), 3);
  EXPECT_EQ(Cell(*sheet, 2, 1), L"City");
  EXPECT_EQ(Cell(*sheet, 1, 3), L"Bob");
  EXPECT_TRUE(odbc->statements.empty()) << "opening writes nothing";
}

// With only non-workbook drivers listed, no connection is attempted, the table stays empty, and
// later writes fail with the same opening error.
TEST_F(WorkbookSheetTest, WithoutAWorkbookDriverNothingOpens) {
  odbc->drivers = {L"SQLite3", L"PostgreSQL Unicode"};
  auto sheet = Open();
  EXPECT_EQ(sheet->GetLastErrorText(), L"Error in opening file\n");
  EXPECT_EQ(sheet->GetRowCount(), 0);
  EXPECT_TRUE(odbc->connections.empty());
  EXPECT_FALSE(sheet->SetCellText(L"Name", 1, 1));
  EXPECT_EQ(sheet->GetLastErrorText(), L"Error in opening file\n");
}

// A write replaces the whole sheet. It drops the range, recreates it with one char(255) column per
// header name, then inserts each data row into a range ending at that row's number, IV2 for row 2
// and IV3 for row 3. The apostrophe in O'Brien is doubled inside the SQL literal.
TEST_F(WorkbookSheetTest, RewritingAnExistingSheetDropsAndRecreatesIt) {
  odbc->tables[kSelectData] = PeopleTable();
  auto sheet = Open();
  ASSERT_TRUE(sheet->SetCellText(L"O'Brien", 1, 3));
  EXPECT_EQ(odbc->statements,
            (Texts{L"DROP TABLE [Data$A1:IV65536]",
                   L"CREATE TABLE [Data$A1:IV65536] ([Name] char(255), [City] char(255))",
                   L"INSERT INTO [Data$A1:IV2] ([Name], [City]) VALUES ('Ann', 'Oslo')",
                   L"INSERT INTO [Data$A1:IV3] ([Name], [City]) VALUES ('O''Brien', 'Rome')"}));
}

// A sheet that does not exist fails to open but still accepts cells. Its first write creates the
// table under the bare sheet name without a DROP, and later writes take the drop-and-recreate
// path. Wholly empty rows get a single space in every field, and that space stays in the table, as
// the final read shows. Row 4 has content, so its empty first field stays empty.
TEST_F(WorkbookSheetTest, NewSheetIsCreatedOnceThenRewritten) {
  auto sheet = Open(L"New");
  EXPECT_EQ(sheet->GetLastErrorText(), L"Error in opening file\n") << "no such sheet yet";
  sheet->BeginBatch();
  ASSERT_TRUE(sheet->SetCellText(L"Name", 1, 1));
  ASSERT_TRUE(sheet->SetCellText(L"Age", 2, 1));
  ASSERT_TRUE(sheet->SetCellText(L"31", 2, 4));
  // Batch mode holds back every statement until WriteOut.
  EXPECT_TRUE(odbc->statements.empty());
  ASSERT_TRUE(sheet->WriteOut());
  ASSERT_TRUE(sheet->SetCellText(L"Eve", 1, 2));
  EXPECT_EQ(odbc->statements,
            (Texts{L"CREATE TABLE [New] ([Name] char(255), [Age] char(255))",
                   L"INSERT INTO [New$A1:IV2] ([Name], [Age]) VALUES (' ', ' ')",
                   L"INSERT INTO [New$A1:IV3] ([Name], [Age]) VALUES (' ', ' ')",
                   L"INSERT INTO [New$A1:IV4] ([Name], [Age]) VALUES ('', '31')",
                   L"DROP TABLE [New$A1:IV65536]",
                   L"CREATE TABLE [New$A1:IV65536] ([Name] char(255), [Age] char(255))",
                   L"INSERT INTO [New$A1:IV2] ([Name], [Age]) VALUES ('Eve', ' ')",
                   L"INSERT INTO [New$A1:IV3] ([Name], [Age]) VALUES (' ', ' ')",
                   L"INSERT INTO [New$A1:IV4] ([Name], [Age]) VALUES ('', '31')"}));
  EXPECT_EQ(Cell(*sheet, 1, 3), L" ");
}

// A third header name widens CREATE TABLE, but data rows that are still two fields wide insert
// only their own two columns.
TEST_F(WorkbookSheetTest, RowsShorterThanAWidenedHeaderNameOnlyTheirColumns) {
  odbc->tables[kSelectData] = PeopleTable();
  auto sheet = Open();
  ASSERT_TRUE(sheet->SetCellText(L"Zip", 3, 1));
  EXPECT_EQ(odbc->statements.at(1),
            L"CREATE TABLE [Data$A1:IV65536] ([Name] char(255), [City] char(255), [Zip] char(255))");
  EXPECT_EQ(odbc->statements.at(2),
            L"INSERT INTO [Data$A1:IV2] ([Name], [City]) VALUES ('Ann', 'Oslo')");
}

// In the header row one column just past the last is allowed, so column 4 fails there, while data
// rows already refuse column 3. Header names clash with another column's name regardless of letter
// case, and bracketed or empty names are invalid. Each refusal leaves the table and the recorded
// SQL unchanged.
TEST_F(WorkbookSheetTest, CellsAreRefusedWhereTheHeaderDoesNotAllowThem) {
  odbc->tables[kSelectData] = PeopleTable();
  const struct {
    const wchar_t* text;
    short column;
    long row;
    const wchar_t* error;
  } cases[] = {
      {L"x", 4, 1, L"Cell column to be added cannot be greater than the number of fields\n"},
      {L"x", 3, 2, L"Cell column to be added cannot be greater than the number of fields\n"},
      {L"x", 3, 9, L"Cell column to be added cannot be greater than the number of fields\n"},
      {L"city", 3, 1, L"Duplicate header row field:city\n"},
      {L"name", 2, 1, L"Duplicate header row field:name\n"},
      {L"[x]", 2, 1, L"Invalid header row field:[x]\n"},
      {L"", 1, 1, L"Invalid header row field:\n"},
      {L"x", 1, -1, L"Row out of range\n"},
      {L"x", 1, CSpreadSheet::kMaxWorkbookRows + 1, L"Row out of range\n"},
      {L"x", 0, 1, L"Column cannot be zero\n"},
  };
  auto sheet = Open();
  ASSERT_TRUE(sheet->SetCellText(L"Ann", 1, 3));  // values may repeat; header names may not
  // Drops the statements of that valid write, so the final check covers only the refused changes.
  odbc->statements.clear();
  for (const auto& c : cases) {
    EXPECT_FALSE(sheet->SetCellText(c.text, c.column, c.row)) << c.column << "," << c.row;
    EXPECT_EQ(sheet->GetLastErrorText(), c.error) << c.column << "," << c.row;
  }
  EXPECT_TRUE(odbc->statements.empty());
  EXPECT_EQ(sheet->GetRowCount(), 3);
  EXPECT_EQ(Cell(*sheet, 2, 1), L"City");
}

// With backup on, opening copies the sheet as read into a sheet named CSpreadSheetBackup, created
// without a DROP. The next WriteOut then starts on the data sheet itself.
TEST_F(WorkbookSheetTest, BackupGoesToItsOwnSheet) {
  odbc->tables[kSelectData] = PeopleTable();
  auto sheet = Open(L"Data", true);
  EXPECT_TRUE(static_cast<CSpreadSheet&>(*sheet).KeepsBackup());
  EXPECT_EQ(odbc->statements,
            (Texts{L"CREATE TABLE [CSpreadSheetBackup] ([Name] char(255), [City] char(255))",
                   L"INSERT INTO [CSpreadSheetBackup$A1:IV2] ([Name], [City]) VALUES ('Ann', 'Oslo')",
                   L"INSERT INTO [CSpreadSheetBackup$A1:IV3] ([Name], [City]) VALUES ('Bob', 'Rome')"}));
  odbc->statements.clear();
  ASSERT_TRUE(sheet->WriteOut());
  EXPECT_EQ(odbc->statements.at(0), L"DROP TABLE [Data$A1:IV65536]") << "the sheet itself is next";
}

// A failing backup statement clears the flag, but the sheet is still read.
TEST_F(WorkbookSheetTest, FailedBackupClearsTheBackupFlag) {
  odbc->tables[kSelectData] = PeopleTable();
  odbc->failStatementsContaining = L"CSpreadSheetBackup";
  auto sheet = Open(L"Data", true);
  EXPECT_FALSE(static_cast<CSpreadSheet&>(*sheet).KeepsBackup());
  EXPECT_EQ(Cell(*sheet, 1, 2), L"Ann");
}

// The first failing statement ends the write: only the DROP and the refused CREATE are recorded,
// and the driver's message becomes the error text.
TEST_F(WorkbookSheetTest, FailingStatementStopsTheWriteWithTheDriversText) {
  odbc->tables[kSelectData] = PeopleTable();
  odbc->failStatementsContaining = L"CREATE TABLE";
  auto sheet = Open();
  EXPECT_FALSE(sheet->SetCellText(L"Eve", 1, 2));
  EXPECT_EQ(sheet->GetLastErrorText(), L"[driver] statement refused\n");
  EXPECT_EQ(odbc->statements.size(), 2u) << "nothing is inserted after the failure";
  EXPECT_EQ(Cell(*sheet, 1, 2), L"Eve") << "the change stays in the table";
}

// A read that fails partway leaves no rows. WriteOut then refuses to drop and rewrite the sheet
// and repeats the read error, so a partly read sheet never replaces the full one.
TEST_F(WorkbookSheetTest, SheetThatCannotBeReadInFullIsNeverOverwritten) {
  odbc->tables[kSelectData] = PeopleTable();
  odbc->readStatus = plat::odbc::QueryStatus::kReadFailed;
  auto sheet = Open();
  EXPECT_EQ(sheet->GetLastErrorText(), L"Error reading row\n");
  EXPECT_EQ(sheet->GetRowCount(), 0);
  EXPECT_FALSE(sheet->WriteOut());
  EXPECT_EQ(sheet->GetLastErrorText(), L"Error reading row\n");
  EXPECT_TRUE(odbc->statements.empty());
}

// Writing a table with no header fails before any SQL. A sheet name holding a closing bracket, an
// empty sheet name, and a path holding a semicolon all fail at opening, before any connection or
// query.
TEST_F(WorkbookSheetTest, UnusableNamesAndPathsAreRefusedBeforeAnySql) {
  auto empty = Open(L"Data");
  EXPECT_FALSE(empty->WriteOut());
  EXPECT_EQ(empty->GetLastErrorText(), L"Header row is empty\n");

  const struct {
    const wchar_t* sheet;
    const wchar_t* path;
  } cases[] = {
      {L"Da]ta", L"C:\\book.xls"},
      {L"", L"C:\\book.xls"},
      {L"Data", L"C:\\a;DRIVER={x}.xls"},
  };
  for (const auto& c : cases) {
    odbc->connections.clear();
    odbc->queries.clear();
    auto sheet = Open(c.sheet, false, c.path);
    EXPECT_EQ(sheet->GetLastErrorText(), L"Error in opening file\n");
    EXPECT_TRUE(odbc->queries.empty());
    EXPECT_TRUE(odbc->connections.empty());
  }
  // The bad sheet name still accepts cells in memory; only WriteOut reports it, by name, and sends
  // no SQL.
  auto bad = Open(L"Da]ta");
  bad->BeginBatch();
  ASSERT_TRUE(bad->SetCellText(L"Name", 1, 1));
  EXPECT_FALSE(bad->WriteOut());
  EXPECT_EQ(bad->GetLastErrorText(), L"Invalid sheet name:Da]ta\n");
  EXPECT_TRUE(odbc->statements.empty());
}

}  // namespace
