// The SQL seam over ODBC: unixODBC on Linux, odbc32 on Windows; the same code.
// The functions without the A or W suffix are the narrow ones on both (UNICODE
// is not defined), and the ones Wine's bridge to the host's unixODBC has.
#ifdef _WIN32
#undef UNICODE
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/SqlDatabase.h"

namespace {

// One ODBC handle and its release.
class OdbcHandle {
 public:
  OdbcHandle() = default;
  // The parent is the environment for a connection and the connection for a statement. A failed
  // allocation leaves the handle invalid, so callers check Valid() and read the reason from the
  // parent.
  OdbcHandle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_))) handle_ = SQL_NULL_HANDLE;
  }
  ~OdbcHandle() { Reset(); }
  // The source is left without a handle, so that each one is freed once.
  OdbcHandle(OdbcHandle&& other) noexcept
      : type_(other.type_), handle_(std::exchange(other.handle_, nullptr)) {}
  OdbcHandle& operator=(OdbcHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      type_ = other.type_;
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;

  SQLHANDLE Get() const { return handle_; }
  SQLSMALLINT Type() const { return type_; }
  bool Valid() const { return handle_ != SQL_NULL_HANDLE; }
  void Reset() {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
    handle_ = SQL_NULL_HANDLE;
  }

 private:
  SQLSMALLINT type_ = SQL_HANDLE_ENV;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// The driver's diagnostics as one line, and what kind of failure they tell.
SqlResult Diagnosed(SQLSMALLINT type, SQLHANDLE handle, SqlStatus otherwise) {
  // SQLSTATE classes override the caller's status only for refused logins, connection trouble and
  // timeouts; any other code, such as 42601, keeps otherwise.
  SqlResult result{otherwise, {}};
  std::string first;
  // Records count from 1, and the loop ends at the first one missing. A text longer than the
  // buffer comes back cut with SQL_SUCCESS_WITH_INFO, which still counts as read.
  for (SQLSMALLINT i = 1; i <= 4; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[1024] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, text,
                                     static_cast<SQLSMALLINT>(sizeof text), &length))) {
      break;
    }
    const std::string code(reinterpret_cast<const char*>(state));
    std::string words(reinterpret_cast<const char*>(text));
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r')) words.pop_back();
    for (char& c : words) {
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    if (first.empty()) first = code;
    if (!result.message.empty()) result.message += "; ";
    result.message += words + " (" + code + ")";
  }
  if (result.message.empty()) result.message = "the driver gave no reason";
  // 28xxx: the login was refused; 08001: no connection could be made;
  // 08S01 and the other 08xxx: the connection broke; HYT00/HYT01: timed out.
  if (first.rfind("28", 0) == 0 ||
      result.message.find("password authentication") != std::string::npos) {
    // The text match catches a refused login reported under another SQLSTATE, and looks through
    // all the collected records, where the code check uses the first alone.
    result.status = SqlStatus::kUnauthorised;
  } else if (first == "08001" || first == "HYT00" || first == "HYT01") {
    // Only ConnectSql passes kUnreachable. The same HYT00 therefore means kUnreachable while
    // connecting but kLost from a running statement, after which Failed gives the connection up.
    result.status =
        otherwise == SqlStatus::kUnreachable ? SqlStatus::kUnreachable : SqlStatus::kLost;
  } else if (first.rfind("08", 0) == 0) {
    result.status =
        otherwise == SqlStatus::kUnreachable ? SqlStatus::kUnreachable : SqlStatus::kLost;
  }
  return result;
}

// Runs SQL on one open connection, keeping a prepared statement for each SQL text. The first kLost
// sets broken_; from then on Execute, Begin, Commit and Rollback return kLost without calling the
// driver, and a caller needs a new connection from ConnectSql.
class OdbcConnection final : public SqlConnection {
 public:
  OdbcConnection(OdbcHandle env, OdbcHandle dbc) : env_(std::move(env)), dbc_(std::move(dbc)) {}
  ~OdbcConnection() override {
    // Statements go first: SQLDisconnect frees those still on the connection, and their handles
    // would then be freed a second time.
    statements_.clear();
    if (dbc_.Valid()) {
      // ODBC refuses to disconnect while a transaction is open.
      if (inTransaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_.Get(), SQL_ROLLBACK);
      SQLDisconnect(dbc_.Get());
    }
  }

  // Rows are appended to *rows, which is not cleared first, and those read before a failure stay
  // there. Pass null for a statement that has no result set.
  SqlResult Execute(const std::string& sql, const std::vector<SqlValue>& params,
                    std::vector<SqlRow>* rows) override {
    if (broken_) return {SqlStatus::kLost, "the connection was lost earlier"};
    OdbcHandle* statement = Prepared(sql);
    if (statement == nullptr) return failure_;
    SQLHSTMT h = statement->Get();
    // The statement may come from the cache with a cursor still open, which would make SQLExecute
    // fail.
    SQLFreeStmt(h, SQL_CLOSE);
    // The old bindings point into the previous call's lengths and params, which may be gone.
    SQLFreeStmt(h, SQL_RESET_PARAMS);
    // ODBC reads the bound addresses at SQLExecute, not at binding, so this vector gets its full
    // size beforehand and must live until then.
    std::vector<SQLLEN> lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const SqlValue& value = params[i];
      lengths[i] = value ? static_cast<SQLLEN>(value->size()) : SQL_NULL_DATA;
      // The column size is kept at 1 or more, since drivers may refuse zero: "abc" gives 3, while
      // empty text and null give 1. The real length, 0 or SQL_NULL_DATA, travels in lengths.
      const SQLULEN column = value ? (value->empty() ? 1 : value->size()) : 1;
      const SQLRETURN bound = SQLBindParameter(
          h, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, column,
          0, value ? const_cast<char*>(value->data()) : nullptr,
          value ? static_cast<SQLLEN>(value->size()) : 0, &lengths[i]);
      if (!SQL_SUCCEEDED(bound)) return Failed(SQL_HANDLE_STMT, h);
    }
    const SQLRETURN ran = SQLExecute(h);
    // SQL_NO_DATA is what an update or delete that matched no row returns, and is a success here.
    if (!SQL_SUCCEEDED(ran) && ran != SQL_NO_DATA) return Failed(SQL_HANDLE_STMT, h);
    if (rows != nullptr) return Fetch(h, *rows);
    return {};
  }

  SqlResult Begin() override {
    if (broken_) return {SqlStatus::kLost, "the connection was lost earlier"};
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc_.Get(), SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
      return Failed(SQL_HANDLE_DBC, dbc_.Get());
    }
    // Lets the destructor roll back if neither Commit nor Rollback follows.
    inTransaction_ = true;
    return {};
  }
  SqlResult Commit() override { return End(SQL_COMMIT); }
  SqlResult Rollback() override { return End(SQL_ROLLBACK); }

 private:
  SqlResult End(SQLSMALLINT how) {
    if (broken_) return {SqlStatus::kLost, "the connection was lost earlier"};
    SqlResult result;
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_.Get(), how))) {
      result = Failed(SQL_HANDLE_DBC, dbc_.Get());
    }
    inTransaction_ = false;
    if (!broken_) {
      // Later statements commit on their own again, as before Begin.
      SQLSetConnectAttr(dbc_.Get(), SQL_ATTR_AUTOCOMMIT,
                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    }
    return result;
  }

  // Must run before another call on the same handle, because each ODBC call clears the diagnostics
  // of the one before.
  SqlResult Failed(SQLSMALLINT type, SQLHANDLE handle) {
    // The caller rolls back a transaction a failed statement was in.
    SqlResult result = Diagnosed(type, handle, SqlStatus::kFailed);
    if (result.status == SqlStatus::kLost) broken_ = true;
    return result;
  }

  // Returns null with the reason in failure_. The returned pointer stays good while others are
  // added, as map nodes do not move. Each distinct text holds a handle until the connection
  // closes, so varying values belong in params.
  OdbcHandle* Prepared(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return &found->second;
    OdbcHandle statement(SQL_HANDLE_STMT, dbc_.Get());
    if (!statement.Valid()) {
      // There is no statement handle to ask, so the connection has the diagnostics.
      failure_ = Failed(SQL_HANDLE_DBC, dbc_.Get());
      return nullptr;
    }
    std::vector<SQLCHAR> text(sql.begin(), sql.end());
    text.push_back(0);
    if (!SQL_SUCCEEDED(SQLPrepare(statement.Get(), text.data(), SQL_NTS))) {
      failure_ = Failed(SQL_HANDLE_STMT, statement.Get());
      return nullptr;
    }
    return &statements_.emplace(sql, std::move(statement)).first->second;
  }

  SqlResult Fetch(SQLHSTMT h, std::vector<SqlRow>& rows) {
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(h, &columns))) return Failed(SQL_HANDLE_STMT, h);
    for (;;) {
      const SQLRETURN fetched = SQLFetch(h);
      if (fetched == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(fetched)) return Failed(SQL_HANDLE_STMT, h);
      SqlRow row;
      for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        std::string value;
        bool null = false;
        // Long texts come in pieces: each call gives the next part.
        for (;;) {
          char piece[4096];
          SQLLEN indicator = 0;
          const SQLRETURN got = SQLGetData(h, c, SQL_C_CHAR, piece, sizeof piece, &indicator);
          if (got == SQL_NO_DATA) break;
          if (!SQL_SUCCEEDED(got)) return Failed(SQL_HANDLE_STMT, h);
          if (indicator == SQL_NULL_DATA) {
            null = true;
            break;
          }
          // SQLGetData ends each piece with a NUL, leaving 4095 bytes of text. The indicator tells
          // what remained before the call: for 10000 bytes it reads 10000, 5905, then 1810, and
          // 4095, 4095 and 1810 bytes are appended.
          const std::size_t room = sizeof piece - 1;
          const std::size_t n = indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(room)
                                    ? room
                                    : static_cast<std::size_t>(indicator);
          value.append(piece, n);
          if (got == SQL_SUCCESS) break;
        }
        // Keeps a database null apart from an empty text.
        row.push_back(null ? SqlValue() : SqlValue(std::move(value)));
      }
      rows.push_back(std::move(row));
    }
    SQLFreeStmt(h, SQL_CLOSE);
    return {};
  }

  // Members are destroyed in reverse order, which ODBC needs: statements, then the connection,
  // then its environment.
  OdbcHandle env_;
  OdbcHandle dbc_;
  std::map<std::string, OdbcHandle> statements_;
  SqlResult failure_;
  bool inTransaction_ = false;
  bool broken_ = false;
};

}  // namespace

std::unique_ptr<SqlConnection> ConnectSql(const std::string& connection, int timeoutSeconds,
                                          SqlResult& result) {
  OdbcHandle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  if (!env.Valid()) {
    result = {SqlStatus::kFailed, "the ODBC driver manager cannot be started"};
    return nullptr;
  }
  // The version must be set before a connection handle can be allocated.
  SQLSetEnvAttr(env.Get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  OdbcHandle dbc(SQL_HANDLE_DBC, env.Get());
  if (!dbc.Valid()) {
    result = Diagnosed(SQL_HANDLE_ENV, env.Get(), SqlStatus::kFailed);
    return nullptr;
  }
  // Zero, also used for negative values, means no time limit in ODBC.
  const auto seconds = static_cast<SQLULEN>(timeoutSeconds > 0 ? timeoutSeconds : 0);
  SQLSetConnectAttr(dbc.Get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
  SQLSetConnectAttr(dbc.Get(), SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds),
                    0);
  std::vector<SQLCHAR> text(connection.begin(), connection.end());
  text.push_back(0);
  SQLSMALLINT outLength = 0;
  const SQLRETURN connected = SQLDriverConnect(dbc.Get(), nullptr, text.data(), SQL_NTS, nullptr, 0,
                                               &outLength, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(connected)) {
    result = Diagnosed(SQL_HANDLE_DBC, dbc.Get(), SqlStatus::kUnreachable);
    // A driver or data source that is not there is the string's fault, not the server's.
    if (result.message.find("(IM0") != std::string::npos) result.status = SqlStatus::kFailed;
    return nullptr;
  }
  result = {};
  // From here the object owns both handles, and its destructor disconnects.
  return std::make_unique<OdbcConnection>(std::move(env), std::move(dbc));
}
