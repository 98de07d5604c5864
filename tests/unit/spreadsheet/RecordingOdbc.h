// An ODBC layer for tests: lists the drivers it is given, records every connection string,
// query and statement, answers queries from prepared tables and fails where it is told to.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Odbc/Odbc.h"

namespace testsupport {

class RecordingOdbc : public plat::odbc::Api,
                      public std::enable_shared_from_this<RecordingOdbc> {
 public:
  std::vector<std::wstring> drivers{L"SQLite3", L"Test Excel Driver (*.xls)"};
  bool refuseConnections = false;
  // Answers by query text; a query not listed fails as a missing table does.
  std::map<std::wstring, plat::odbc::Table> tables;
  plat::odbc::QueryStatus readStatus = plat::odbc::QueryStatus::kOk;
  // A statement that contains this text fails with `failureText`.
  std::wstring failStatementsContaining;
  std::wstring failureText = L"[driver] statement refused\n";

  std::vector<std::wstring> connections;
  std::vector<std::wstring> queries;
  std::vector<std::wstring> statements;

  std::vector<std::wstring> InstalledDrivers() override { return drivers; }

  std::unique_ptr<plat::odbc::Connection> Connect(const std::wstring& connectionString,
                                                  std::wstring& error) override {
    connections.push_back(connectionString);
    if (refuseConnections) {
      error = L"[driver manager] cannot connect\n";
      return nullptr;
    }
    return std::make_unique<RecordedConnection>(shared_from_this());
  }

 private:
  class RecordedConnection : public plat::odbc::Connection {
   public:
    explicit RecordedConnection(std::shared_ptr<RecordingOdbc> owner) : owner_(std::move(owner)) {}
    bool Execute(const std::wstring& sql, std::wstring& error) override {
      owner_->statements.push_back(sql);
      if (!owner_->failStatementsContaining.empty() &&
          sql.find(owner_->failStatementsContaining) != std::wstring::npos) {
        error = owner_->failureText;
        return false;
      }
      return true;
    }
    plat::odbc::QueryStatus Query(const std::wstring& sql, std::size_t maxRows,
                                  plat::odbc::Table& out, std::wstring& error) override {
      owner_->queries.push_back(sql);
      const auto found = owner_->tables.find(sql);
      if (found == owner_->tables.end()) {
        error = L"[driver] no such table\n";
        return plat::odbc::QueryStatus::kFailed;
      }
      if (owner_->readStatus != plat::odbc::QueryStatus::kOk) return owner_->readStatus;
      out = found->second;
      if (out.rows.size() > maxRows) return plat::odbc::QueryStatus::kReadFailed;
      return plat::odbc::QueryStatus::kOk;
    }

   private:
    std::shared_ptr<RecordingOdbc> owner_;
  };
};

}  // namespace testsupport
