// Workbook mode through the system's driver manager (unixODBC), with the SQLite ODBC driver
// registered under a workbook driver's name in a test-local odbcinst.ini.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Odbc/Odbc.h"
#include "SpreadSheet/SpreadSheet.h"
#include "SystemOdbc.h"
#include "TempDir.h"

// The driver manager and the SQLite driver keep a few bytes per connection that nothing frees.
// The sanitizer build's leak check overlooks exactly those (it needs full stacks to see them).
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:SQLDriverConnectW\nleak:libsqlite3odbc.so\n";
}
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace {

using testsupport::kDriverName;
using testsupport::OdbcConfiguration;

class SystemOdbcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::odbc::Install(nullptr);
    driver = testsupport::FindSqliteDriver();
    if (driver.empty()) GTEST_SKIP() << "the SQLite ODBC driver (libsqliteodbc) is not installed";
  }
  // The SQLite driver ignores DBQ and takes its database from the data source named by DSN,
  // which the writer's connection string gives as ''; odbc.ini defines that data source.
  std::string DataSource() const {
    return "['']\nDriver=" + std::string(kDriverName) + "\nDatabase=" + (dir / "book.db").string() +
           "\n";
  }
  std::wstring ConnectionString() const {
    const std::wstring path = (dir / "book.xls").wstring();
    return L"DRIVER={Zarnet Test Excel Driver};DSN='';CREATE_DB=\"" + path + L"\";DBQ=" + path;
  }
  testsupport::TempDir dir;
  std::filesystem::path driver;
};

TEST_F(SystemOdbcTest, ReadsAndRewritesASheetThroughTheDriver) {
  std::string drivers(1, '[');  // appended: GCC 12 at -O3 reports a false -Wrestrict for "[" + std::string
  drivers.append(kDriverName).append("]\nDriver=").append(driver.string()).append("\n");
  OdbcConfiguration config(dir.path(), drivers, DataSource());
  {
    std::wstring error;
    auto connection = plat::odbc::Current()->Connect(ConnectionString(), error);
    ASSERT_TRUE(connection) << plat::odbc::Current()->InstalledDrivers().size();
    std::vector<std::wstring> seed = {
        L"CREATE TABLE [Data$A1:IV65536] ([Name] char(255), [City] char(255))",
        L"INSERT INTO [Data$A1:IV65536] VALUES ('Ann', 'Oslo'), ('Bob', 'Rome')"};
    // The driver has no worksheet ranges: a view that passes its inserts on to the table stands
    // in for each range the writer inserts into.
    for (int row = 2; row <= 4; ++row) {
      const std::wstring range = L"[Data$A1:IV" + std::to_wstring(row) + L"]";
      seed.push_back(L"CREATE VIEW " + range + L" AS SELECT * FROM [Data$A1:IV65536]");
      seed.push_back(L"CREATE TRIGGER insert" + std::to_wstring(row) + L" INSTEAD OF INSERT ON " +
                     range + L" BEGIN INSERT INTO [Data$A1:IV65536] VALUES (NEW.[Name], " +
                     L"NEW.[City]); END");
    }
    for (const auto& sql : seed) ASSERT_TRUE(connection->Execute(sql, error)) << sql << error;
  }

  const std::wstring book = (dir / "book.xls").wstring();
  {
    SpreadSheetPtr sheet(CreateExcelExportObj(book, L"Data", false));
    ASSERT_EQ(sheet->GetRowCount(), 3) << sheet->GetLastErrorText();
    std::wstring text;
    ASSERT_TRUE(sheet->GetCellText(text, 2, 3));
    EXPECT_EQ(text, L"Rome");
    sheet->BeginBatch();
    ASSERT_TRUE(sheet->SetCellText(L"O'Brien", 1, 3));
    ASSERT_TRUE(sheet->SetCellText(L"Zürich", 2, 4));
    ASSERT_TRUE(sheet->WriteOut()) << sheet->GetLastErrorText();
  }
  SpreadSheetPtr again(CreateExcelExportObj(book, L"Data", false));
  ASSERT_EQ(again->GetRowCount(), 4) << again->GetLastErrorText();
  const std::vector<std::vector<std::wstring>> expected = {
      {L"Name", L"City"}, {L"Ann", L"Oslo"}, {L"O'Brien", L"Rome"}, {L"", L"Zürich"}};
  for (long row = 1; row <= 4; ++row) {
    for (short column = 1; column <= 2; ++column) {
      std::wstring text;
      EXPECT_TRUE(again->GetCellText(text, column, row));
      EXPECT_EQ(text, expected[row - 1][column - 1]) << column << "," << row;
    }
  }
}

}  // namespace
