// A table-file writer: a table filled cell by cell (row 1 is the header row) and written out as a
// worksheet of a workbook through the system's ODBC Excel driver, or as a delimited text file.
//
// The path chooses the form: one ending in ".xls" or ".lib" (any case) is a workbook, anything
// else a text file. Rows and columns count from 1; row 0 in a call means the current row.
// Every operation answers false on failure and keeps the reason as the last error text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CommonApi.h"

namespace plat::odbc {
class Connection;
}

class COMMON_API CSpreadSheetImp {
 public:
  virtual ~CSpreadSheetImp() = default;
  // Following changes are kept in memory until WriteOut.
  virtual void BeginBatch() = 0;
  // Writes the whole table and ends a batch.
  virtual bool WriteOut() = 0;
  // Destroys the object.
  virtual void Release() = 0;
  // Outside a batch a successful change is written out at once; false also when that fails
  // (the change stays in the table).
  virtual bool SetCellText(std::wstring aText, short aColumn, long aRow) = 0;
  virtual long GetRowCount() = 0;
  virtual bool GetCellText(std::wstring& aText, short aColumn, long aRow) = 0;
  // The reason of the last failure.
  virtual std::wstring GetLastErrorText() = 0;
};

// Creates the object and reads the table the file already holds. Never null.
COMMON_API CSpreadSheetImp* CreateExcelExportObj(std::wstring aPath, std::wstring aSheetOrSeparator,
                                                 bool aBackup);
// Releases an object of CreateExcelExportObj; null is ignored.
COMMON_API void DestroyExcelExportObj(CSpreadSheetImp* aSheet);

// Owns an object of CreateExcelExportObj.
struct SpreadSheetDeleter {
  void operator()(CSpreadSheetImp* aSheet) const { DestroyExcelExportObj(aSheet); }
};
using SpreadSheetPtr = std::unique_ptr<CSpreadSheetImp, SpreadSheetDeleter>;

class COMMON_API CSpreadSheet : public CSpreadSheetImp {
 public:
  // Workbook mode: aSheetOrSeparator names the sheet; text mode: it is the field separator.
  // With aBackup, a table that could be read is copied at once: to the sheet
  // "CSpreadSheetBackup" of the same workbook, or to the file aPath + ".bak".
  CSpreadSheet(std::wstring aPath, std::wstring aSheetOrSeparator, bool aBackup);
  ~CSpreadSheet() override;
  CSpreadSheet(const CSpreadSheet&) = delete;
  CSpreadSheet& operator=(const CSpreadSheet&) = delete;

  void BeginBatch() override;
  bool WriteOut() override;
  void Release() override;
  bool SetCellText(std::wstring aText, short aColumn, long aRow) override;
  long GetRowCount() override;
  bool GetCellText(std::wstring& aText, short aColumn, long aRow) override;
  std::wstring GetLastErrorText() override;

  bool IsWorkbook() const { return m_workbook; }
  // False when a backup was asked for and could not be written.
  bool KeepsBackup() const { return m_backup; }

  // Largest row and column numbers: a worksheet range ends at row 65536 and column IV (256).
  static constexpr long kMaxWorkbookRows = 65536;
  static constexpr short kMaxWorkbookColumns = 256;
  static constexpr long kMaxTextRows = 1048576;

 private:
  // One row of the table.
  struct Row {
    std::vector<std::wstring> fields{};
    std::size_t blanks = 0;  // a filler row: this many empty fields, none stored
    std::wstring line{};     // text mode: the line as read, written back while the row is unchanged
    bool verbatim = false;
  };

  // Null, with the last error set, when the workbook cannot be opened.
  std::unique_ptr<plat::odbc::Connection> ConnectWorkbook();
  // Records that the file holds a table that could not be read; answers false.
  bool Unreadable(const wchar_t* aError);
  bool OpenWorkbook();
  bool OpenText();
  void WriteBackup();
  bool WriteWorkbook();
  bool WriteText(const std::wstring& aPath);
  std::vector<std::wstring> FieldsOf(const Row& aRow) const;
  std::vector<std::wstring> SplitLine(const std::wstring& aLine) const;
  std::wstring JoinLine(const Row& aRow) const;
  bool CheckHeader(const std::vector<std::wstring>& aFields);
  std::wstring BlankField() const;

  std::wstring m_path;
  bool m_workbook = false;
  std::wstring m_sheet;
  std::wstring m_separator;
  bool m_backup = false;
  bool m_sheetExists = false;
  bool m_batch = false;
  // The file holds a table that could not be read in full: writing it would lose rows.
  bool m_unreadable = false;
  std::wstring m_unreadableError;

  std::vector<Row> m_rows;
  long m_currentRow = 1;
  std::size_t m_columns = 0;

  std::wstring m_driver;
  std::wstring m_connectString;
  std::wstring m_lastError;
};
