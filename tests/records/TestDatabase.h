#pragma once

// A fresh database in the tests' own PostgreSQL cluster (postgres-cluster.sh,
// started by the CTest fixture that VELA_TEST_PG_DIR names), dropped again
// with the object. Without the variable the tests that need one skip.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "platform/SqlDatabase.h"
#include "tests/support/TextFile.h"

class TestDatabase {
 public:
  TestDatabase() {
    const char* dir = std::getenv("VELA_TEST_PG_DIR");
    if (dir == nullptr || *dir == '\0') return;
    dir_ = dir;
    base_ = ReadWholeFile(dir_ + "/connection");
    while (!base_.empty() && (base_.back() == '\n' || base_.back() == '\r')) base_.pop_back();
    UsePasswordFile("pgpass");
    name_ = "t" + std::to_string(std::random_device{}()) + std::to_string(std::random_device{}());
    SqlResult result;
    std::unique_ptr<SqlConnection> admin = ConnectSql(base_ + ";Database=postgres", 10, result);
    if (!admin) {
      error_ = result.message;
      return;
    }
    result = admin->Execute("CREATE DATABASE " + name_, {});
    if (!result.ok()) error_ = result.message;
  }
  ~TestDatabase() {
    if (name_.empty()) return;
    UsePasswordFile("pgpass");
    SqlResult result;
    if (std::unique_ptr<SqlConnection> admin =
            ConnectSql(base_ + ";Database=postgres", 10, result)) {
      admin->Execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", {});
    }
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  bool Available() const { return !dir_.empty(); }
  const std::string& Error() const { return error_; }
  // The ODBC connection string of the fresh database.
  std::string Connection() const { return base_ + ";Database=" + name_; }
  // The same server, another port: nothing listens there.
  std::string ClosedPortConnection() const {
    return "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;Uid=vela;Database=" + name_ +
           ";sslmode=disable";
  }
  // libpq reads the login's password from this file ("pgpass" or "wrong-pgpass").
  void UsePasswordFile(const std::string& file) const {
    setenv("PGPASSFILE", (dir_ + "/" + file).c_str(), 1);
  }
  std::string PasswordFile(const std::string& file) const { return dir_ + "/" + file; }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  std::string base_;
  std::string name_;
  std::string error_;
};

// Skips a test without the cluster; fails it when the cluster is there but the
// database cannot be made.
#define REQUIRE_TEST_DATABASE(db)                                                \
  do {                                                                           \
    if (!(db).Available()) GTEST_SKIP() << "no test cluster (VELA_TEST_PG_DIR)"; \
    ASSERT_EQ((db).Error(), "");                                                 \
  } while (0)
