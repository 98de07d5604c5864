// The system's driver manager (unixODBC) pointed at test-local configuration files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

inline constexpr char kDriverName[] = "Zarnet Test Excel Driver";

// The SQLite ODBC driver of the package libsqliteodbc; empty when it is not installed.
inline std::filesystem::path FindSqliteDriver() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                        "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so",
                        "/usr/lib/odbc/libsqlite3odbc.so", "/usr/lib64/libsqlite3odbc.so"}) {
    if (std::filesystem::exists(p)) return p;
  }
  return {};
}

// Points the driver manager at the test's own configuration files for the test's lifetime.
class OdbcConfiguration {
 public:
  OdbcConfiguration(const std::filesystem::path& dir, const std::string& odbcinst,
                    const std::string& odbc) {
    std::ofstream(dir / "odbcinst.ini") << odbcinst;
    std::ofstream(dir / "odbc.ini") << odbc;
    Set("ODBCSYSINI", dir.string());
    Set("ODBCINSTINI", "odbcinst.ini");
    Set("ODBCINI", (dir / "odbc.ini").string());
  }
  ~OdbcConfiguration() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  OdbcConfiguration(const OdbcConfiguration&) = delete;
  OdbcConfiguration& operator=(const OdbcConfiguration&) = delete;

 private:
  void Set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testsupport
