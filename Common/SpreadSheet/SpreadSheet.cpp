/*
 * Keeps a whole table in memory as rows and stores it either as a workbook through an ODBC driver
 * (paths ending ".xls" or ".lib") or as a text file of separated fields. The constructor loads the
 * file once and may save a backup. SetCellText edits m_rows and then rewrites the whole file
 * through WriteOut, unless BeginBatch was called; GetCellText reads only from memory. In a
 * workbook, row 1 is the header of column names and m_columns follows its width; in text mode
 * m_columns is the widest row. A file that could not be loaded is marked unreadable, so later
 * writes refuse to overwrite it, and errors are kept as text for GetLastErrorText.
 */
#include "SpreadSheet/SpreadSheet.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "Odbc/Odbc.h"
#include "Odbc/Utf16.h"
#include "Platform.h"

namespace {

// Stored as the separator in workbook mode, where lines are never split or joined.
const wchar_t kWorkbookSeparator[] = L",;.?";
// Name of the sheet that the workbook backup is written to, inside the same file.
const wchar_t kBackupSheet[] = L"CSpreadSheetBackup";
const wchar_t kErrOpen[] = L"Error in opening file\n";
const wchar_t kErrReadRow[] = L"Error reading row\n";
const wchar_t kErrWrite[] = L"Error writing file\n";
const wchar_t kErrColumnZero[] = L"Column cannot be zero\n";
const wchar_t kErrColumnBeyondFields[] =
    L"Cell column to be added cannot be greater than the number of fields\n";
const wchar_t kErrRowRange[] = L"Row out of range\n";
const wchar_t kErrColumnRange[] = L"Column out of range\n";
const wchar_t kErrNoHeader[] = L"Header row is empty\n";

// Text files above 256 MiB are refused and marked unreadable.
constexpr std::uintmax_t kMaxTextFileBytes = 256u << 20;

std::wstring Lower(std::wstring text) {
  // Lowers each character with std::towlower, so the result follows the current C locale.
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

// Names go between square brackets in SQL text, where a bracket would end them early.
bool IsSqlName(const std::wstring& name) {
  return !name.empty() && name.find_first_of(L"[]") == std::wstring::npos;
}

// A value between single quotes in SQL text: its own single quotes are doubled.
std::wstring SqlValue(const std::wstring& value) {
  std::wstring out = L"'";
  for (wchar_t c : value) {
    out.push_back(c);
    // For example, O'Brien becomes 'O''Brien'.
    if (c == L'\'') out.push_back(L'\'');
  }
  out.push_back(L'\'');
  return out;
}

// Text files as written by this class are UTF-16LE with a byte-order mark. Files from elsewhere
// may be UTF-16 with or without one, UTF-8 with one, or in the locale's encoding.
std::wstring DecodeText(const std::string& bytes) {
  auto utf16 = [&](std::size_t start, bool bigEndian) {
    std::u16string units;
    units.reserve((bytes.size() - start) / 2);
    // An odd trailing byte is dropped.
    for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
      const auto b0 = static_cast<unsigned char>(bytes[i]);
      const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
      units.push_back(static_cast<char16_t>(bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0)));
    }
    return plat::FromUtf16(units);
  };
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return utf16(2, false);
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return utf16(2, true);
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    return plat::Utf8ToWide(std::string_view(bytes).substr(3));
  // Without a byte-order mark, an even-length file is read as UTF-16LE only when no low byte is
  // zero and at least half the units have a zero high byte. "A\0B\0" has zeroLow 0 and zeroHigh 2,
  // and 2 * 2 >= 4 / 2 holds; anything else is read in the locale's encoding.
  if (bytes.size() >= 2 && bytes.size() % 2 == 0) {
    std::size_t zeroHigh = 0;
    std::size_t zeroLow = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      if (bytes[i] == '\0') ++zeroLow;
      if (bytes[i + 1] == '\0') ++zeroHigh;
    }
    if (zeroLow == 0 && zeroHigh * 2 >= bytes.size() / 2) return utf16(0, false);
  }
  return plat::AnsiToWide(bytes);
}

void AppendUtf16Le(std::string& out, std::wstring_view text) {
  for (char16_t unit : plat::ToUtf16(text)) {
    // Writes the low byte first.
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
}

// The last four characters of the path in lower case choose the form.
bool IsWorkbookPath(const std::wstring& path) {
  if (path.size() < 4) return false;
  // For example, "Data.XLS" counts as a workbook.
  const std::wstring tail = Lower(path.substr(path.size() - 4));
  return tail == L".xls" || tail == L".lib";
}

// The connection string carries the path as attribute values; these characters would end them.
bool FitsConnectionString(const std::wstring& path) {
  return path.find_first_of(L";\"{}") == std::wstring::npos;
}

std::wstring FindWorkbookDriver() {
  // Takes the first installed driver whose name contains that text; with none, m_driver stays
  // empty and every later connection fails.
  for (const std::wstring& name : plat::odbc::Current()->InstalledDrivers())
    if (name.find(L"Excel Driver") != std::wstring::npos) return name;
  return std::wstring();
}

}  // namespace

CSpreadSheet::CSpreadSheet(std::wstring aPath, std::wstring aSheetOrSeparator, bool aBackup)
    : m_path(std::move(aPath)), m_workbook(IsWorkbookPath(m_path)), m_backup(aBackup) {
  bool read = false;
  if (m_workbook) {
    m_sheet = std::move(aSheetOrSeparator);
    m_separator = kWorkbookSeparator;
    m_driver = FindWorkbookDriver();
    // The path goes into DBQ unquoted and into CREATE_DB in quotes; FitsConnectionString is
    // checked before the string is used.
    m_connectString = L"DRIVER={" + m_driver + L"};DSN='';FIRSTROWHASNAMES=1;READONLY=FALSE;" +
                      L"CREATE_DB=\"" + m_path + L"\";DBQ=" + m_path;
    read = OpenWorkbook();
  } else {
    m_separator = std::move(aSheetOrSeparator);
    read = OpenText();
  }
  // A backup is made only when an existing table was loaded, so a new or unloadable file gets
  // none.
  if (read && m_backup && m_sheetExists) WriteBackup();
  // Calls that pass row 0 use this current row.
  m_currentRow = 1;
}

CSpreadSheet::~CSpreadSheet() = default;

// Each call opens a fresh connection, closed when the returned pointer is dropped; a failure sets
// kErrOpen.
std::unique_ptr<plat::odbc::Connection> CSpreadSheet::ConnectWorkbook() {
  std::unique_ptr<plat::odbc::Connection> connection;
  if (!m_driver.empty() && FitsConnectionString(m_path)) {
    std::wstring error;
    connection = plat::odbc::Current()->Connect(m_connectString, error);
  }
  if (!connection) m_lastError = kErrOpen;
  return connection;
}

// Returns false so that loaders can return its result directly.
bool CSpreadSheet::Unreadable(const wchar_t* aError) {
  m_rows.clear();
  m_columns = 0;
  m_unreadable = true;
  m_unreadableError = aError;
  m_lastError = aError;
  return false;
}

bool CSpreadSheet::OpenWorkbook() {
  if (!IsSqlName(m_sheet)) {
    m_lastError = kErrOpen;
    return false;
  }
  std::unique_ptr<plat::odbc::Connection> connection = ConnectWorkbook();
  if (!connection) return false;
  std::wstring error;
  plat::odbc::Table table;
  const plat::odbc::QueryStatus status = connection->Query(
      L"SELECT * FROM [" + m_sheet + L"$A1:IV65536]", kMaxWorkbookRows - 1, table, error);
  // A failed query leaves the table empty and m_sheetExists false, as for a sheet not yet there. A
  // kReadFailed result or too many columns marks the file unreadable instead.
  if (status == plat::odbc::QueryStatus::kFailed) {
    m_lastError = kErrOpen;
    return false;
  }
  if (status == plat::odbc::QueryStatus::kReadFailed ||
      table.columns.size() > static_cast<std::size_t>(kMaxWorkbookColumns))
    return Unreadable(kErrReadRow);
  if (table.columns.empty()) return true;
  m_columns = table.columns.size();
  m_rows.push_back(Row{std::move(table.columns)});
  for (auto& record : table.rows) {
    // Each record is padded or cut to the header's width.
    record.resize(m_columns);
    m_rows.push_back(Row{std::move(record)});
  }
  m_sheetExists = true;
  return true;
}

bool CSpreadSheet::OpenText() {
  const std::filesystem::path path(m_path);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;  // a new file: an empty table
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || size > kMaxTextFileBytes || !in) return Unreadable(kErrOpen);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Unreadable(kErrOpen);
  const std::wstring text = DecodeText(bytes);
  std::size_t start = 0;
  // "a\nb\n" gives two rows: after "b", start equals the text size and the loop ends.
  while (start < text.size() && m_rows.size() < static_cast<std::size_t>(kMaxTextRows)) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    Row row;
    row.fields = SplitLine(line);
    row.line = std::move(line);
    // Loaded lines keep their exact text and are written back unchanged until a cell in them is
    // set.
    row.verbatim = true;
    m_columns = std::max(m_columns, row.fields.size());
    m_rows.push_back(std::move(row));
    start = end + 1;
  }
  if (start < text.size()) return Unreadable(kErrOpen);  // more rows than a table holds
  m_sheetExists = true;
  return true;
}

void CSpreadSheet::WriteBackup() {
  bool written = false;
  if (m_workbook) {
    const std::wstring sheet = m_sheet;
    // The backup goes to kBackupSheet as a new table; setting m_sheetExists false makes
    // WriteWorkbook create it instead of dropping one. Both fields are restored afterwards.
    m_sheet = kBackupSheet;
    m_sheetExists = false;
    written = WriteWorkbook();
    m_sheet = sheet;
    m_sheetExists = true;
  } else {
    written = WriteText(m_path + L".bak");
  }
  // A failed backup clears m_backup.
  if (!written) m_backup = false;
}

// A blank cell is a single space in a workbook and empty in a text file.
std::wstring CSpreadSheet::BlankField() const { return m_workbook ? L" " : L""; }

std::vector<std::wstring> CSpreadSheet::FieldsOf(const Row& aRow) const {
  // Filler rows hold only a count of blank fields.
  if (aRow.blanks != 0) return std::vector<std::wstring>(aRow.blanks, BlankField());
  return aRow.fields;
}

// A line holding quote, separator, quote is split there, and the quotes that enclose the whole
// line are dropped; otherwise it is split at each separator as it stands.
std::vector<std::wstring> CSpreadSheet::SplitLine(const std::wstring& aLine) const {
  std::vector<std::wstring> fields;
  const std::wstring triple = L"\"" + m_separator + L"\"";
  // With separator ",", the line "a","b" splits at the quote-comma-quote into "a and b" and then
  // loses its outer quotes, giving a and b. A plain a,b splits into a and b, and "x" alone gives
  // x.
  if (aLine.find(triple) != std::wstring::npos) {
    std::size_t start = 0;
    for (std::size_t at; (at = aLine.find(triple, start)) != std::wstring::npos;
         start = at + triple.size())
      fields.push_back(aLine.substr(start, at - start));
    fields.push_back(aLine.substr(start));
    if (!fields.front().empty() && fields.front().front() == L'"') fields.front().erase(0, 1);
    if (!fields.back().empty() && fields.back().back() == L'"') fields.back().pop_back();
    return fields;
  }
  // An empty separator never splits a line.
  if (!m_separator.empty() && aLine.find(m_separator) != std::wstring::npos) {
    std::size_t start = 0;
    for (std::size_t at; (at = aLine.find(m_separator, start)) != std::wstring::npos;
         start = at + m_separator.size())
      fields.push_back(aLine.substr(start, at - start));
    fields.push_back(aLine.substr(start));
    return fields;
  }
  if (aLine.size() >= 2 && aLine.front() == L'"' && aLine.back() == L'"')
    return {aLine.substr(1, aLine.size() - 2)};
  return {aLine};
}

std::wstring CSpreadSheet::JoinLine(const Row& aRow) const {
  // Verbatim rows return the line as read; others quote each field and join them. Fields a and b
  // with "," give "a","b", and a filler of 2 blanks gives "","".
  if (aRow.verbatim) return aRow.line;
  std::wstring line;
  const std::size_t count = aRow.blanks != 0 ? aRow.blanks : aRow.fields.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) line += m_separator;
    line += L'"';
    if (aRow.blanks == 0) line += aRow.fields[i];
    line += L'"';
  }
  return line;
}

// A workbook's header names its columns: each name must be usable and unique (the driver does
// not tell names apart by case).
bool CSpreadSheet::CheckHeader(const std::vector<std::wstring>& aFields) {
  // Compares every pair through Lower, and the error text names the field that failed.
  for (std::size_t i = 0; i < aFields.size(); ++i) {
    if (!IsSqlName(aFields[i])) {
      m_lastError = L"Invalid header row field:" + aFields[i] + L"\n";
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (Lower(aFields[i]) == Lower(aFields[j])) {
        m_lastError = L"Duplicate header row field:" + aFields[i] + L"\n";
        return false;
      }
    }
  }
  return true;
}

// Writes are put off until a WriteOut succeeds; m_batch stays set through failed writes.
void CSpreadSheet::BeginBatch() { m_batch = true; }

// Deletes the object, which must have come from new as in CreateExcelExportObj; nothing may use it
// afterwards.
void CSpreadSheet::Release() { delete this; }

long CSpreadSheet::GetRowCount() { return static_cast<long>(m_rows.size()); }

std::wstring CSpreadSheet::GetLastErrorText() { return m_lastError; }

bool CSpreadSheet::SetCellText(std::wstring aText, short aColumn, long aRow) {
  if (aColumn == 0) {
    m_lastError = kErrColumnZero;
    return false;
  }
  // Columns are 1-based, and workbooks allow at most kMaxWorkbookColumns.
  if (aColumn < 0 || (m_workbook && aColumn > kMaxWorkbookColumns)) {
    m_lastError = kErrColumnRange;
    return false;
  }
  // Row 0 means the current row: the one set last, or 1 after loading.
  const long row = aRow == 0 ? m_currentRow : aRow;
  if (row < 1 || row > (m_workbook ? kMaxWorkbookRows : kMaxTextRows)) {
    m_lastError = kErrRowRange;
    return false;
  }
  const auto column = static_cast<std::size_t>(aColumn);
  const auto index = static_cast<std::size_t>(row - 1);
  if (m_workbook) {
    // The header may grow by one column at a time; other rows stay within the header.
    const std::size_t headerCount = m_rows.empty() ? 0 : FieldsOf(m_rows[0]).size();
    // With a 3-column header, row 1 may set columns 1 to 4 and every other row columns 1 to 3.
    if (column > headerCount + 1 || (row != 1 && column > headerCount)) {
      m_lastError = kErrColumnBeyondFields;
      return false;
    }
  }

  // The edited row is built as a new Row from its fields alone, so it no longer holds the line as
  // read.
  Row changed;
  if (index < m_rows.size()) {
    changed.fields = FieldsOf(m_rows[index]);
  } else if (!m_workbook) {
    changed.fields.assign(std::max(m_columns, column), std::wstring());
  } else {
    // A new workbook row takes the header's width; a new header row has only as many columns as
    // the one being set.
    changed.fields.assign(index == 0 ? column : m_columns, std::wstring());
  }
  if (changed.fields.size() < column) changed.fields.resize(column);
  changed.fields[column - 1] = std::move(aText);
  // An invalid header returns here, before m_rows changes.
  if (m_workbook && index == 0 && !CheckHeader(changed.fields)) return false;

  if (index < m_rows.size()) {
    m_rows[index] = std::move(changed);
  } else {
    const std::size_t width = m_workbook ? m_columns : std::max(m_columns, column);
    // Rows between the old end and the new row are filled with blank rows: setting column 3 of row
    // 5 in a 2-row text table adds rows 3 and 4 with width max(m_columns, 3).
    while (m_rows.size() < index) {
      Row filler;
      filler.blanks = width;
      m_rows.push_back(std::move(filler));
    }
    m_rows.push_back(std::move(changed));
  }
  if (m_workbook) {
    // Workbook width follows the header, while text width only grows.
    m_columns = m_rows[0].blanks != 0 ? m_rows[0].blanks : m_rows[0].fields.size();
  } else {
    m_columns = std::max(m_columns, m_rows[index].fields.size());
  }
  m_currentRow = row;
  // In batch mode the change stays in memory and true is returned.
  return m_batch || WriteOut();
}

bool CSpreadSheet::GetCellText(std::wstring& aText, short aColumn, long aRow) {
  if (aColumn == 0) {
    m_lastError = kErrColumnZero;
    return false;
  }
  const long row = aRow == 0 ? m_currentRow : aRow;
  // Reading past the last row sets kErrReadRow. A column past the row's fields only clears aText
  // and returns false, leaving the last error as it was.
  if (row < 1 || static_cast<std::size_t>(row) > m_rows.size()) {
    m_lastError = kErrReadRow;
    return false;
  }
  const std::vector<std::wstring> fields = FieldsOf(m_rows[static_cast<std::size_t>(row - 1)]);
  if (aColumn < 0 || static_cast<std::size_t>(aColumn) > fields.size()) {
    aText.clear();
    return false;
  }
  aText = fields[static_cast<std::size_t>(aColumn - 1)];
  return true;
}

bool CSpreadSheet::WriteOut() {
  // An unreadable file is never written over, batched or not.
  if (m_unreadable) {
    m_lastError = m_unreadableError;
    return false;
  }
  const bool written = m_workbook ? WriteWorkbook() : WriteText(m_path);
  if (written) m_batch = false;
  return written;
}

bool CSpreadSheet::WriteWorkbook() {
  const std::vector<std::wstring> header =
      m_rows.empty() ? std::vector<std::wstring>() : FieldsOf(m_rows[0]);
  if (header.empty()) {
    m_lastError = kErrNoHeader;
    return false;
  }
  if (!IsSqlName(m_sheet)) {
    m_lastError = L"Invalid sheet name:" + m_sheet + L"\n";
    return false;
  }
  if (!CheckHeader(header)) return false;
  std::unique_ptr<plat::odbc::Connection> connection = ConnectWorkbook();
  if (!connection) return false;
  std::wstring error;
  auto run = [&](const std::wstring& sql) {
    if (connection->Execute(sql, error)) return true;
    m_lastError = error;
    return false;
  };

  std::wstring create;
  if (m_sheetExists) {
    // An existing sheet's range is dropped and created again, so each write replaces the whole
    // sheet.
    if (!run(L"DROP TABLE [" + m_sheet + L"$A1:IV65536]")) return false;
    create = L"CREATE TABLE [" + m_sheet + L"$A1:IV65536] (";
  } else {
    create = L"CREATE TABLE [" + m_sheet + L"] (";
  }
  // Every column is created as char(255).
  for (const std::wstring& name : header) create += L"[" + name + L"] char(255), ";
  create.resize(create.size() - 2);
  create += L")";
  if (!run(create)) return false;
  m_sheetExists = true;

  // m_rows[i] lands in sheet row i + 1, the header being row 1; values beyond the header's width
  // are dropped and rows with none are skipped. A failing statement stops the write, and its
  // driver message becomes the last error.
  for (std::size_t i = 1; i < m_rows.size(); ++i) {
    const std::vector<std::wstring> values = FieldsOf(m_rows[i]);
    const std::size_t count = std::min(values.size(), header.size());
    if (count == 0) continue;
    std::wstring names;
    std::wstring list;
    for (std::size_t j = 0; j < count; ++j) {
      names += L"[" + header[j] + L"], ";
      list += SqlValue(values[j]) + L", ";
    }
    names.resize(names.size() - 2);
    list.resize(list.size() - 2);
    if (!run(L"INSERT INTO [" + m_sheet + L"$A1:IV" + std::to_wstring(i + 1) + L"] (" + names +
             L") VALUES (" + list + L")"))
      return false;
  }
  return true;
}

bool CSpreadSheet::WriteText(const std::wstring& aPath) {
  // Always writes UTF-16LE with a byte-order mark and CRLF line ends, replacing the file's whole
  // contents.
  std::string bytes = "\xFF\xFE";
  for (const Row& row : m_rows) AppendUtf16Le(bytes, JoinLine(row) + L"\r\n");
  std::ofstream out(std::filesystem::path(aPath), std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  // A failure to open, write or close the file gives kErrWrite.
  if (!out) {
    m_lastError = kErrWrite;
    return false;
  }
  return true;
}

CSpreadSheetImp* CreateExcelExportObj(std::wstring aPath, std::wstring aSheetOrSeparator,
                                      bool aBackup) {
  return new CSpreadSheet(std::move(aPath), std::move(aSheetOrSeparator), aBackup);
}

void DestroyExcelExportObj(CSpreadSheetImp* aSheet) {
  // A null pointer is ignored; otherwise Release deletes the object.
  if (aSheet != nullptr) aSheet->Release();
}
