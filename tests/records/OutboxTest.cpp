// The journal as the outbox of the line's database, on a real PostgreSQL:
// records sent in order and once; a connection that breaks at any statement of
// a send, and a crash between the database's commit and the sent position's
// write, lose no record and double none after the next send; the server
// stopped and started again in the middle.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "records/Journal.h"
#include "records/LineDatabase.h"
#include "records/Outbox.h"
#include "runlog/RunId.h"
#include "tests/records/TestDatabase.h"
#include "tests/support/ImageFiles.h"

namespace {

nlohmann::ordered_json OutboxRecord(int i) {
  return {{"schema", 1},
          {"record", "journal"},
          {"run", NewRunId()},
          {"command", "update-ui"},
          {"device", {{"path", nullptr}, {"serial", "U" + std::to_string(i)}}},
          {"image", nullptr},
          {"time", "2027-01-04T10:00:0" + std::to_string(i % 10) + ".000Z"},
          {"log", nlohmann::ordered_json::array()},
          {"outcome", "succeeded"},
          {"station", "st"},
          {"slot", nullptr},
          {"front_end", "cli"},
          {"unit", nullptr},
          {"last_line", ""}};
}

// Passes every call on to a real connection until the call numbered failAt,
// which (and every one after it) fails as a connection that broke.
class BreakingConnection final : public SqlConnection {
 public:
  BreakingConnection(std::unique_ptr<SqlConnection> inner, int failAt)
      : inner_(std::move(inner)), failAt_(failAt) {}
  SqlResult Execute(const std::string& sql, const std::vector<SqlValue>& params,
                    std::vector<SqlRow>* rows) override {
    if (Broken()) return Lost();
    return inner_->Execute(sql, params, rows);
  }
  SqlResult Begin() override { return Broken() ? Lost() : inner_->Begin(); }
  SqlResult Commit() override {
    if (Broken()) {
      // The transaction is gone with the connection.
      inner_->Rollback();
      return Lost();
    }
    return inner_->Commit();
  }
  SqlResult Rollback() override { return inner_->Rollback(); }
  int Calls() const { return calls_; }

 private:
  bool Broken() { return calls_++ >= failAt_; }
  static SqlResult Lost() { return {SqlStatus::kLost, "server closed the connection (08S01)"}; }
  std::unique_ptr<SqlConnection> inner_;
  int failAt_;
  int calls_ = 0;
};

class OutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!db.Available()) GTEST_SKIP() << "no test cluster (VELA_TEST_PG_DIR)";
    ASSERT_EQ(db.Error(), "");
    SqlResult result;
    ASSERT_TRUE(LineDatabase::Open(db.Connection(), result)) << result.message;
    for (int i = 0; i < 5; ++i) {
      const nlohmann::ordered_json record = OutboxRecord(i);
      runs.push_back(record["run"]);
      ASSERT_TRUE(AppendToJournal(journal, record).ok);
    }
  }
  std::unique_ptr<SqlConnection> Connect() {
    SqlResult result;
    std::unique_ptr<SqlConnection> sql = ConnectSql(db.Connection(), 10, result);
    EXPECT_TRUE(sql) << result.message;
    return sql;
  }
  // The run ids in the database, in the order they arrived.
  std::vector<std::string> Arrived() {
    std::vector<SqlRow> rows;
    std::unique_ptr<SqlConnection> sql = Connect();
    EXPECT_TRUE(
        sql->Execute("SELECT CAST(run_id AS text) FROM runs ORDER BY arrival", {}, &rows).ok());
    std::vector<std::string> ids;
    for (const SqlRow& row : rows) ids.push_back(*row[0]);
    return ids;
  }

  TestDatabase db;
  ImageFolder folder;
  std::string journal = folder.Path("journal.jsonl").string();
  std::vector<std::string> runs;
};

TEST_F(OutboxTest, RecordsGoInTheJournalsOrderAndASecondSendSendsNone) {
  LineDatabase database(Connect());
  const OutboxResult first = SendJournal(journal, database, 2);
  ASSERT_TRUE(first.sql.ok()) << first.sql.message;
  EXPECT_EQ(first.sent, 5u);
  EXPECT_EQ(first.waiting, 0u);
  EXPECT_EQ(Arrived(), runs);
  const OutboxResult second = SendJournal(journal, database, 2);
  EXPECT_EQ(second.sent, 0u);
  EXPECT_EQ(WaitingRecords(journal), 0u);
  // A record appended later is the only one the next send sends.
  const nlohmann::ordered_json later = OutboxRecord(7);
  ASSERT_TRUE(AppendToJournal(journal, later).ok);
  EXPECT_EQ(WaitingRecords(journal), 1u);
  EXPECT_EQ(SendJournal(journal, database, 2).sent, 1u);
  runs.push_back(later["run"]);
  EXPECT_EQ(Arrived(), runs);
}

// At every statement of a send the connection breaks; at every commit the
// process dies before it keeps its sent position. After the next whole send
// every record is there once.
TEST_F(OutboxTest, ABreakAtAnyStepOfASendLosesNothingAndDoublesNothing) {
  // The calls of a whole send of five records in batches of two.
  auto counting = std::make_unique<BreakingConnection>(Connect(), 1 << 30);
  BreakingConnection* counter = counting.get();
  {
    LineDatabase database(std::move(counting));
    ASSERT_TRUE(SendJournal(journal, database, 2).sql.ok());
  }
  const int steps = counter->Calls();
  ASSERT_GT(steps, 6);
  for (int failAt = 0; failAt <= steps; ++failAt) {
    for (bool positionLost : {false, true}) {
      SCOPED_TRACE("break at call " + std::to_string(failAt) +
                   (positionLost ? ", sent position lost" : ""));
      {
        std::unique_ptr<SqlConnection> sql = Connect();
        ASSERT_TRUE(sql->Execute("DELETE FROM runs", {}).ok());
      }
      std::remove(SentPositionPath(journal).c_str());
      {
        LineDatabase breaking(std::make_unique<BreakingConnection>(Connect(), failAt));
        const OutboxResult broken = SendJournal(journal, breaking, 2);
        if (failAt < steps) {
          EXPECT_FALSE(broken.sql.ok());
        }
        EXPECT_EQ(broken.sent + broken.waiting, 5u);
      }
      // A kill after the commit, before the position was replaced.
      if (positionLost) std::remove(SentPositionPath(journal).c_str());
      LineDatabase database(Connect());
      const OutboxResult next = SendJournal(journal, database, 2);
      ASSERT_TRUE(next.sql.ok()) << next.sql.message;
      EXPECT_EQ(next.waiting, 0u);
      EXPECT_EQ(Arrived(), runs);
    }
  }
}

TEST_F(OutboxTest, TheServerStoppedAndStartedAgainLosesNothing) {
  const std::string cluster = std::string(VELA_PG_CLUSTER_SCRIPT) + " ";
  LineDatabase database(Connect());
  ASSERT_TRUE(SendJournal(journal, database, 2).sql.ok());
  ASSERT_EQ(std::system((cluster + "pause " + db.Dir()).c_str()), 0);
  std::vector<std::string> later;
  for (int i = 10; i < 13; ++i) {
    const nlohmann::ordered_json record = OutboxRecord(i);
    later.push_back(record["run"]);
    ASSERT_TRUE(AppendToJournal(journal, record).ok);
  }
  const OutboxResult down = SendJournal(journal, database, 2);
  EXPECT_FALSE(down.sql.ok());
  EXPECT_EQ(down.sql.status, SqlStatus::kLost) << down.sql.message;
  EXPECT_EQ(down.waiting, 3u);
  SqlResult unreachable;
  EXPECT_FALSE(LineDatabase::Open(db.Connection(), unreachable));
  EXPECT_EQ(unreachable.status, SqlStatus::kUnreachable) << unreachable.message;
  ASSERT_EQ(std::system((cluster + "resume " + db.Dir()).c_str()), 0);
  SqlResult result;
  std::unique_ptr<LineDatabase> back = LineDatabase::Open(db.Connection(), result);
  ASSERT_TRUE(back) << result.message;
  const OutboxResult sent = SendJournal(journal, *back, 2);
  ASSERT_TRUE(sent.sql.ok()) << sent.sql.message;
  EXPECT_EQ(sent.sent, 3u);
  runs.insert(runs.end(), later.begin(), later.end());
  EXPECT_EQ(Arrived(), runs);
}

}  // namespace
