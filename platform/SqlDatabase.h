#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A connection to an SQL database (the line's records), with no driver's
// vocabulary above it: statements are prepared with "?" for each parameter,
// every value travels as text (NULL as none) and is cast by the statement
// where it needs another type, and every outcome is a result code with a line
// for a person. Realised over ODBC (platform/odbc: unixODBC on Linux, the
// system's own on Windows). Not thread-safe: one connection, one thread.

// A value as the database gives or takes it: text, or none for NULL.
using SqlValue = std::optional<std::string>;
using SqlRow = std::vector<SqlValue>;

enum class SqlStatus {
  kOk,
  kUnreachable,   // no server answered (refused, no route, timed out)
  kUnauthorised,  // the server refused the login (user or password)
  kLost,          // the connection broke; a statement in flight may or may not have run
  kFailed,        // the statement or the connection string was refused
};

struct SqlResult {
  SqlStatus status = SqlStatus::kOk;
  std::string message;  // for a person: the driver's words, without any password
  bool ok() const { return status == SqlStatus::kOk; }
};

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // Runs one statement with its parameters, prepared once per connection and
  // text; the rows it returns go to rows when given.
  virtual SqlResult Execute(const std::string& sql, const std::vector<SqlValue>& params,
                            std::vector<SqlRow>* rows = nullptr) = 0;
  // Transactions: statements after Begin take effect at Commit, none of them
  // after Rollback (or a connection that breaks first).
  virtual SqlResult Begin() = 0;
  virtual SqlResult Commit() = 0;
  virtual SqlResult Rollback() = 0;
};

// Connects with an ODBC connection string ("Driver=...;Server=...;..."),
// within timeoutSeconds. nullptr with the reason in result when it fails.
std::unique_ptr<SqlConnection> ConnectSql(const std::string& connection, int timeoutSeconds,
                                          SqlResult& result);
