// Database access through the system's ODBC driver manager (odbc32 on Windows, unixODBC
// elsewhere): installed drivers, connections by connection string, statements and queries.
//
// The interface is small on purpose so that tests can put a recording implementation in place
// of the system's (Install).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace plat::odbc {

// The result of a query: column names and every record as texts (a null value is empty).
struct Table {
  std::vector<std::wstring> columns;
  std::vector<std::vector<std::wstring>> rows;
};

enum class QueryStatus {
  kOk,
  kFailed,      // the statement did not run (no such table, bad SQL)
  kReadFailed,  // it ran, but reading its records failed or they were more than allowed
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Runs one statement. False with the driver's diagnostic in `error`.
  virtual bool Execute(const std::wstring& sql, std::wstring& error) = 0;
  // Runs a query and reads at most maxRows records into `out`.
  virtual QueryStatus Query(const std::wstring& sql, std::size_t maxRows, Table& out,
                            std::wstring& error) = 0;
};

class Api {
 public:
  virtual ~Api() = default;
  // The names of the installed drivers, as the driver manager lists them.
  virtual std::vector<std::wstring> InstalledDrivers() = 0;
  // Connects without any dialog. Null with the driver manager's diagnostic in `error`.
  virtual std::unique_ptr<Connection> Connect(const std::wstring& connectionString,
                                              std::wstring& error) = 0;
};

// The implementation in use: the system's unless another was installed.
std::shared_ptr<Api> Current();
// Puts `api` in place of the system's; null puts the system's back.
void Install(std::shared_ptr<Api> api);

}  // namespace plat::odbc
