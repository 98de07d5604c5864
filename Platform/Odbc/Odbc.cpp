// The system's ODBC driver manager through its wide-character functions.
#if defined(_WIN32)
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <mutex>

#include "Odbc/Odbc.h"
#include "Odbc/Utf16.h"

namespace plat::odbc {

namespace {

using SqlText = std::basic_string<SQLWCHAR>;
// With equal element sizes, the element-wise copies in ToSql and FromSql keep every UTF-16 unit
// unchanged.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide text is UTF-16");

// That is 1,048,576 wide characters; once a value grows past it, ReadCell returns false and Query
// reports kReadFailed.
constexpr std::size_t kMaxCellChars = 1u << 20;  // larger values are refused, not truncated
// Results wider than this make Query fail before any column is described.
constexpr SQLSMALLINT kMaxColumns = 4096;

SqlText ToSql(std::wstring_view text) {
  const std::u16string utf16 = ToUtf16(text);
  return SqlText(utf16.begin(), utf16.end());
}

// length counts SQLWCHAR units, not bytes, and the text need not be terminated.
std::wstring FromSql(const SQLWCHAR* text, std::size_t length) {
  std::u16string utf16(length, u'\0');
  for (std::size_t i = 0; i < length; ++i) utf16[i] = static_cast<char16_t>(text[i]);
  return FromUtf16(utf16);
}

// Every diagnostic record of a handle, one message per line.
std::wstring Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::wstring out;
  // Reads at most 16 records and stops at the first call that does not succeed, which ends the
  // loop once the handle's records are exhausted.
  for (SQLSMALLINT record = 1; record <= 16; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message,
                                        static_cast<SQLSMALLINT>(std::size(message)), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    // The reported length is the full message length even when it was cut to fit, so it is clamped
    // to 1023 units to stay inside the buffer.
    std::size_t n = static_cast<std::size_t>(length < 0 ? 0 : length);
    if (n >= std::size(message)) n = std::size(message) - 1;
    out += FromSql(message, n);
    out += L'\n';
  }
  // A failure that left no diagnostic record still yields a non-empty message.
  if (out.empty()) out = L"ODBC call failed\n";
  return out;
}

// Owns one ODBC handle.
class Handle {
 public:
  Handle() = default;
  // A failed allocation leaves the handle null, which operator bool reports and the destructor
  // skips.
  Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_))) handle_ = SQL_NULL_HANDLE;
  }
  ~Handle() {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

 private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

std::unique_ptr<Handle> NewEnvironment() {
  // An environment has no parent, hence the null parent handle.
  auto env = std::make_unique<Handle>(SQL_HANDLE_ENV, SQLHANDLE{});
  if (!*env) return nullptr;
  // The ODBC 3 behaviour has to be set on the environment before any connection handle is
  // allocated from it; the result of the call is not checked.
  SQLSetEnvAttr(env->get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  return env;
}

// One value of the current record; false when it cannot be read or is too long.
bool ReadCell(SQLHSTMT stmt, SQLUSMALLINT column, std::wstring& value) {
  SqlText text;
  SQLWCHAR buffer[1024];
  // The size passed to SQLGetData is in bytes (2048 here, given the static_assert), and the driver
  // reserves one unit for a terminator, so one call returns at most 1023 characters.
  constexpr SQLLEN kBufferBytes = sizeof buffer;
  constexpr std::size_t kBufferChars = std::size(buffer) - 1;  // room for the terminator
  for (;;) {
    SQLLEN indicator = 0;
    // Repeated calls on the same column return successive pieces of the value; SQL_NO_DATA follows
    // the last piece.
    const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buffer, kBufferBytes, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return false;
    // A NULL value leaves text empty, so value becomes an empty string.
    if (indicator == SQL_NULL_DATA) break;
    // Example: a 3000-character value gives indicator 6000, which is at least 2048, so 1023
    // characters are appended and the loop asks for the rest; the final piece reports a smaller
    // indicator and ends the loop.
    const bool truncated =
        rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator >= kBufferBytes);
    const std::size_t got =
        truncated ? kBufferChars
                  : static_cast<std::size_t>(indicator < 0 ? 0 : indicator) / sizeof(SQLWCHAR);
    text.append(buffer, got < kBufferChars ? got : kBufferChars);
    if (text.size() > kMaxCellChars) return false;
    if (!truncated) break;
  }
  value = FromSql(text.data(), text.size());
  return true;
}

class SystemConnection final : public Connection {
 public:
  SystemConnection(std::unique_ptr<Handle> env, std::unique_ptr<Handle> dbc)
      : env_(std::move(env)), dbc_(std::move(dbc)) {}
  // env_ is declared before dbc_, so dbc_ is freed first, after this disconnect, and the
  // environment outlives its connection handle.
  ~SystemConnection() override { SQLDisconnect(dbc_->get()); }

  bool Execute(const std::wstring& sql, std::wstring& error) override {
    // A fresh statement handle per call is freed when the call returns, so no cursor state carries
    // over between calls.
    Handle stmt(SQL_HANDLE_STMT, dbc_->get());
    if (!stmt) {
      error = Diagnostics(SQL_HANDLE_DBC, dbc_->get());
      return false;
    }
    SqlText text = ToSql(sql);
    const SQLRETURN rc =
        SQLExecDirectW(stmt.get(), text.data(), static_cast<SQLINTEGER>(text.size()));
    // SQL_NO_DATA, as from a statement that affects no rows, counts as success.
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return true;
    error = Diagnostics(SQL_HANDLE_STMT, stmt.get());
    return false;
  }

  QueryStatus Query(const std::wstring& sql, std::size_t maxRows, Table& out,
                    std::wstring& error) override {
    // On kReadFailed, out keeps the column names and the rows read before the failure.
    out = Table{};
    Handle stmt(SQL_HANDLE_STMT, dbc_->get());
    if (!stmt) {
      error = Diagnostics(SQL_HANDLE_DBC, dbc_->get());
      return QueryStatus::kFailed;
    }
    SqlText text = ToSql(sql);
    if (!SQL_SUCCEEDED(
            SQLExecDirectW(stmt.get(), text.data(), static_cast<SQLINTEGER>(text.size())))) {
      error = Diagnostics(SQL_HANDLE_STMT, stmt.get());
      return QueryStatus::kFailed;
    }
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt.get(), &columns)) || columns < 0 ||
        columns > kMaxColumns) {
      error = Diagnostics(SQL_HANDLE_STMT, stmt.get());
      return QueryStatus::kFailed;
    }
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
      SQLWCHAR name[256] = {};
      SQLSMALLINT length = 0;
      SQLSMALLINT type = 0;
      SQLULEN size = 0;
      SQLSMALLINT digits = 0;
      SQLSMALLINT nullable = 0;
      if (!SQL_SUCCEEDED(SQLDescribeColW(stmt.get(), static_cast<SQLUSMALLINT>(c), name,
                                         static_cast<SQLSMALLINT>(std::size(name)), &length,
                                         &type, &size, &digits, &nullable))) {
        error = Diagnostics(SQL_HANDLE_STMT, stmt.get());
        return QueryStatus::kFailed;
      }
      // Same clamp as for diagnostics: the reported length can exceed the 256-unit buffer.
      std::size_t n = static_cast<std::size_t>(length < 0 ? 0 : length);
      if (n >= std::size(name)) n = std::size(name) - 1;
      out.columns.push_back(FromSql(name, n));
    }
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt.get());
      if (rc == SQL_NO_DATA) break;
      // The limit is checked after a successful fetch, so exactly maxRows rows pass and one more
      // row turns the result into kReadFailed; with maxRows 0, only an empty result succeeds.
      if (!SQL_SUCCEEDED(rc) || out.rows.size() >= maxRows) {
        error = SQL_SUCCEEDED(rc) ? std::wstring(L"Too many records\n")
                                  : Diagnostics(SQL_HANDLE_STMT, stmt.get());
        return QueryStatus::kReadFailed;
      }
      std::vector<std::wstring> row(static_cast<std::size_t>(columns));
      for (std::size_t c = 0; c < row.size(); ++c) {
        // ODBC numbers columns from 1, so vector slot c holds column c + 1.
        if (!ReadCell(stmt.get(), static_cast<SQLUSMALLINT>(c + 1), row[c])) {
          error = Diagnostics(SQL_HANDLE_STMT, stmt.get());
          return QueryStatus::kReadFailed;
        }
      }
      out.rows.push_back(std::move(row));
    }
    return QueryStatus::kOk;
  }

 private:
  std::unique_ptr<Handle> env_;
  std::unique_ptr<Handle> dbc_;
};

class SystemApi final : public Api {
 public:
  std::vector<std::wstring> InstalledDrivers() override {
    std::vector<std::wstring> drivers;
    // Each listing uses its own short-lived environment, freed on return.
    std::unique_ptr<Handle> env = NewEnvironment();
    if (!env) return drivers;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    // The guard bounds the walk to 1024 drivers; SQL_NO_DATA after the last driver, or any error,
    // ends it earlier.
    for (int guard = 0; guard < 1024; ++guard) {
      SQLWCHAR name[512] = {};
      SQLWCHAR attributes[1024] = {};
      SQLSMALLINT nameLength = 0;
      SQLSMALLINT attributesLength = 0;
      const SQLRETURN rc =
          SQLDriversW(env->get(), direction, name, static_cast<SQLSMALLINT>(std::size(name)),
                      &nameLength, attributes, static_cast<SQLSMALLINT>(std::size(attributes)),
                      &attributesLength);
      if (!SQL_SUCCEEDED(rc)) break;
      std::size_t n = static_cast<std::size_t>(nameLength < 0 ? 0 : nameLength);
      if (n >= std::size(name)) n = std::size(name) - 1;
      drivers.push_back(FromSql(name, n));
      // Only the first call restarts the list; the later calls continue it.
      direction = SQL_FETCH_NEXT;
    }
    return drivers;
  }

  std::unique_ptr<Connection> Connect(const std::wstring& connectionString,
                                      std::wstring& error) override {
    std::unique_ptr<Handle> env = NewEnvironment();
    if (!env) {
      error = L"Cannot allocate an ODBC environment\n";
      return nullptr;
    }
    // The connection handle is allocated from env, and both move into the connection together so
    // the environment lives as long as the connection does.
    auto dbc = std::make_unique<Handle>(SQL_HANDLE_DBC, env->get());
    if (!*dbc) {
      error = Diagnostics(SQL_HANDLE_ENV, env->get());
      return nullptr;
    }
    SqlText text = ToSql(connectionString);
    // The length is passed as SQLSMALLINT, whose largest value is 32767.
    if (text.size() > 32767) {
      error = L"Connection string too long\n";
      return nullptr;
    }
    SQLWCHAR completed[1024] = {};
    SQLSMALLINT completedLength = 0;
    // With no window and SQL_DRIVER_NOPROMPT, the driver cannot ask for missing details, so an
    // incomplete connection string fails here.
    const SQLRETURN rc = SQLDriverConnectW(
        dbc->get(), nullptr, text.data(), static_cast<SQLSMALLINT>(text.size()), completed,
        static_cast<SQLSMALLINT>(std::size(completed)), &completedLength, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      error = Diagnostics(SQL_HANDLE_DBC, dbc->get());
      return nullptr;
    }
    return std::make_unique<SystemConnection>(std::move(env), std::move(dbc));
  }
};

std::mutex g_apiMutex;
std::shared_ptr<Api> g_api;

}  // namespace

// Creates the system implementation on first use unless Install ran first; callers hold a shared
// pointer, so an Api they obtained stays alive after Install replaces it.
std::shared_ptr<Api> Current() {
  std::lock_guard<std::mutex> lock(g_apiMutex);
  if (!g_api) g_api = std::make_shared<SystemApi>();
  return g_api;
}

// Installing nullptr makes the next Current create a fresh SystemApi.
void Install(std::shared_ptr<Api> api) {
  std::lock_guard<std::mutex> lock(g_apiMutex);
  g_api = std::move(api);
}

}  // namespace plat::odbc
