// Workbook mode through the system's driver manager when no workbook driver is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Odbc/Odbc.h"
#include "SpreadSheet/SpreadSheet.h"
#include "TempDir.h"
#if !defined(_WIN32)
#include "SystemOdbc.h"
#endif

namespace {

TEST(NoWorkbookDriverTest, OpeningFailsCleanlyAndNothingIsWritten) {
  // Clears any installed ODBC layer, so the calls below go to the system's driver manager.
  plat::odbc::Install(nullptr);
  testsupport::TempDir dir;
#if !defined(_WIN32)
  // Only a driver that is not a workbook driver is installed.
  const std::filesystem::path driver = testsupport::FindSqliteDriver();
  if (driver.empty()) GTEST_SKIP() << "the SQLite ODBC driver (libsqliteodbc) is not installed";
  // Registers only the SQLite driver under the name SQLite3, with a data source named '' whose
  // database would be book.db.
  testsupport::OdbcConfiguration config(dir.path(), "[SQLite3]\nDriver=" + driver.string() + "\n",
                                        "['']\nDriver=SQLite3\nDatabase=" +
                                            (dir / "book.db").string() + "\n");
  // Shows that the configuration took effect, so the failure below comes from the missing workbook
  // driver and not from an empty driver list.
  ASSERT_FALSE(plat::odbc::Current()->InstalledDrivers().empty());
#else
  for (const std::wstring& name : plat::odbc::Current()->InstalledDrivers()) {
    if (name.find(L"Excel Driver") != std::wstring::npos)
      GTEST_SKIP() << "this system has a workbook driver";
  }
#endif
  SpreadSheetPtr sheet(CreateExcelExportObj((dir / "book.xls").wstring(), L"Data", false));
  EXPECT_EQ(sheet->GetLastErrorText(), L"Error in opening file\n");
  EXPECT_EQ(sheet->GetRowCount(), 0);
  // After a failed open, setting a cell fails too and keeps the same error text.
  EXPECT_FALSE(sheet->SetCellText(L"Name", 1, 1));
  EXPECT_EQ(sheet->GetLastErrorText(), L"Error in opening file\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "book.xls"));
  // No database was created either, so nothing was written through the SQLite data source.
  EXPECT_FALSE(std::filesystem::exists(dir / "book.db"));
}

}  // namespace
