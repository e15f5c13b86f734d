// The line's records under load, against a PostgreSQL cluster of its own
// (tests/records/postgres-cluster.sh, with fsync on, as a line's server runs):
//   1. 8 stations (processes) each recording 2 000 units at once: the time a
//      record adds to a unit (its synced journal append, and the append with
//      the send to the database as the command line does it), 50th and 99th
//      percentile, and the records per second the database took;
//   2. history --serial on 100 000 records: the query alone, and the whole
//      command (vela-manager-cli --records CONN history --serial S).
//
//   build/bench/vela-records-bench [stations] [records per station] [history records]
//   (default 8 2000 100000)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/Journal.h"
#include "records/LineDatabase.h"
#include "records/Outbox.h"
#include "runlog/RunFacts.h"
#include "runlog/RunId.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One made-up journal record of a DSP update. Station, unit and serial set what varies, and
// NewRunId is called for each record, so records that share a serial still carry a run of their
// own. Outcome and exit_status test the same unit % 50 and must stay in step: units 0, 50, 100 and
// so on are "failed" with status 1.
nlohmann::ordered_json BenchRecord(int station, int unit, const std::string& serial) {
  // Units lie a second apart and the station number adds milliseconds, so stations working at once
  // do not write equal times: station 3, unit 2 gives the base plus 2003 ms.
  const std::string time = IsoTime(1798977600000LL + unit * 1000LL + station);
  return {
      {"schema", 1},
      {"record", "journal"},
      {"run", NewRunId()},
      {"program", "vela-manager-cli"},
      {"version", "0.3.0"},
      {"command", "update-dsp"},
      {"device", {{"path", "usb:1-" + std::to_string(unit % 8)}, {"serial", serial}}},
      {"image",
       {{"path", "/srv/fw/dsp.vfw"},
        {"size", 524288},
        {"sha256", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
        {"package",
         {{"version", "1.2.3.5 r"}, {"sequence", 7}, {"manifest_sha256", "ab"}, {"key_id", "K"}}}}},
      {"time", time},
      {"log",
       nlohmann::ordered_json::array(
           {nlohmann::ordered_json{{"time", time}, {"text", "Write firmware...Done."}},
            nlohmann::ordered_json{{"time", time}, {"text", "Restart to normal mode...Done."}}})},
      {"outcome", unit % 50 == 0 ? "failed" : "succeeded"},
      {"exit_status", unit % 50 == 0 ? 1 : 0},
      {"duration_ms", 31000},
      {"station", "st-" + std::to_string(station)},
      {"slot", "usb:1-" + std::to_string(unit % 8)},
      {"front_end", "station"},
      {"unit",
       {{"serial", serial},
        {"device_id", "Vela bootloader"},
        {"hardware", "0.2"},
        {"dsp_build", "1.2.3.4 r"},
        {"ui_build", "2.0.1.7"}}},
      {"last_line", "Restart to normal mode...Done."}};
}

// Picks the nearest rank from a sorted copy; the caller's vector keeps its order. For 10 values
// p50 gives 4.5 + 0.5 = 5, the sixth smallest; p100 gives 9.5, cut to 9, the largest. No values
// give 0.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at =
      static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// One station: each record appended to its journal (synced) and sent; the two
// times of each written to its file, one "append send" pair a line.
int Station(int station, int records, const std::string& connection, const std::string& folder) {
  SqlResult result;
  // Opened in the station's own process, after the fork, so that no two stations share a
  // connection.
  std::unique_ptr<LineDatabase> database = LineDatabase::Open(connection, result);
  if (!database) {
    std::fprintf(stderr, "station %d: %s\n", station, result.message.c_str());
    return 1;
  }
  const std::string journal = folder + "/journal-" + std::to_string(station) + ".jsonl";
  // A child cannot fill the parent's vectors, so the times travel through a file. It is closed
  // when this function returns, before _exit, which would not flush it.
  std::ofstream times(folder + "/times-" + std::to_string(station));
  for (int unit = 0; unit < records; ++unit) {
    // Both times count from here, so the second of a pair includes the first.
    const Clock::time_point start = Clock::now();
    // Built by appending: g++ 12 at -O3 warns (-Wrestrict, a false positive)
    // on "literal + string&&", and the Release build must give no warning.
    std::string serial = "S";
    serial += std::to_string(station);
    serial += '-';
    serial += std::to_string(unit);
    if (!AppendToJournal(journal, BenchRecord(station, unit, serial)).ok) return 1;
    const double appended = MsSince(start);
    // The send is given the journal's path, not the record, so the append has to come first.
    const OutboxResult sent = SendJournal(journal, *database);
    if (!sent.sql.ok()) {
      std::fprintf(stderr, "station %d: %s\n", station, sent.sql.message.c_str());
      return 1;
    }
    times << appended << ' ' << MsSince(start) << '\n';
  }
  return 0;
}

int Shell(const std::string& command) {
  return std::system(command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int stations = argc > 1 ? std::atoi(argv[1]) : 8;
  const int perStation = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int historyRecords = argc > 3 ? std::atoi(argv[3]) : 100000;
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("vela-records-bench-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(folder);
  const std::string cluster = folder + "/cluster";
  const std::string script = VELA_PG_CLUSTER_SCRIPT;
  // The variable is set for this one command only; the script and what it starts inherit it.
  if (Shell("VELA_TEST_PG_FSYNC=on " + script + " start " + cluster) != 0) {
    std::fprintf(stderr, "records bench: the cluster does not start\n");
    return 1;
  }
  // libpq finds its password file through this variable. It is set before the forks and the shell
  // commands so that the stations and the command-line tool inherit it.
  setenv("PGPASSFILE", (cluster + "/pgpass").c_str(), 1);
  std::ifstream in(cluster + "/connection");
  std::string base;
  std::getline(in, base);
  const std::string connection = base + ";Database=vela_line";
  {
    SqlResult result;
    // A trial connection, so that a bad one ends the bench before any station starts. The returned
    // database is a temporary that is gone once the condition is evaluated, so no open connection
    // crosses the forks.
    if (!LineDatabase::Open(connection, result)) {
      std::fprintf(stderr, "records bench: %s\n", result.message.c_str());
      Shell(script + " stop " + cluster);
      return 1;
    }
  }

  // 1. The stations at once.
  const Clock::time_point start = Clock::now();
  std::vector<pid_t> children;
  for (int s = 0; s < stations; ++s) {
    const pid_t pid = fork();
    // _exit ends the child here: it neither goes on with the parent's loop nor flushes the stdio
    // buffers it inherited as copies.
    if (pid == 0) _exit(Station(s, perStation, connection, folder));
    children.push_back(pid);
  }
  bool failed = false;
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A station killed by a signal counts as failed too. The loop waits for the remaining children
    // even after a failure, so the wall time reaches to the end of the slowest.
    failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  // Includes starting the processes and opening their connections, not just the records.
  const double wallMs = MsSince(start);
  std::vector<double> appends, totals;
  for (int s = 0; s < stations; ++s) {
    std::ifstream times(folder + "/times-" + std::to_string(s));
    // Reads whole pairs until the file ends; a station that stopped early still contributes the
    // units it finished.
    for (double a = 0, t = 0; times >> a >> t;) {
      appends.push_back(a);
      totals.push_back(t);
    }
  }
  std::printf("%d stations x %d records into one PostgreSQL (fsync on)%s\n", stations, perStation,
              failed ? " -- A STATION FAILED" : "");
  std::printf("  journal append (synced):        p50 %.2f ms  p99 %.2f ms\n",
              Percentile(appends, 50), Percentile(appends, 99));
  std::printf("  journal append + database send: p50 %.2f ms  p99 %.2f ms\n",
              Percentile(totals, 50), Percentile(totals, 99));
  // Counts the pairs read back, not the number asked for: 16000 pairs in 8 s print as 2000
  // records/s.
  std::printf("  database took %.0f records/s one a transaction (%zu records in %.2f s)\n",
              static_cast<double>(totals.size()) / (wallMs / 1000.0), totals.size(),
              wallMs / 1000.0);

  // 2. history --serial on a database of historyRecords records.
  {
    SqlResult result;
    std::unique_ptr<LineDatabase> database = LineDatabase::Open(connection, result);
    // Part 1 has already put these in the database, so the fill only tops it up: with the defaults
    // from 16000 to 100000, 84000 more records.
    const int have = stations * perStation;
    // A line's units have a few runs each: 5 on average here.
    const auto serialOf = [](int i) {
      // The H keeps these serials apart from the S serials of part 1. They repeat every 20000
      // records: 16000, 36000 and 56000 all give H16000.
      std::string serial = "H";
      serial += std::to_string(i % 20000);
      return serial;
    };
    std::vector<nlohmann::ordered_json> batch;
    const Clock::time_point fill = Clock::now();
    for (int i = have; i < historyRecords; ++i) {
      // Station names st-100 to st-149, clear of part 1's as long as it runs at most 100 stations.
      batch.push_back(BenchRecord(100 + i % 50, i, serialOf(i)));
      // The second condition sends the last batch, which may be shorter than 2000.
      if (batch.size() == 2000 || i + 1 == historyRecords) {
        if (!database->Insert(batch).ok()) {
          std::fprintf(stderr, "records bench: filling the database failed\n");
          break;
        }
        batch.clear();
      }
    }
    const double fillMs = MsSince(fill);
    std::printf("  in batches of 2000 a transaction: %.0f records/s\n",
                static_cast<double>(historyRecords - have) / (fillMs / 1000.0));
    std::vector<double> queries;
    std::size_t rows = 0;
    for (int i = 0; i < 20; ++i) {
      HistoryFilter filter;
      // Steps of 997 spread the lookups over the serials; the last, 19 * 997 = 18943, is below
      // 20000, so all 20 differ.
      filter.serial = serialOf(i * 997);
      std::vector<HistoryRow> found;
      const Clock::time_point q = Clock::now();
      database->History(filter, found);
      queries.push_back(MsSince(q));
      rows += found.size();
    }
    std::vector<double> commands;
    for (int i = 0; i < 10; ++i) {
      // The connection string contains semicolons, at which the shell would end the command, hence
      // the single quotes. The time taken includes starting the shell and the program.
      const std::string command = std::string(VELA_CLI_PATH) + " --no-journal --records '" +
                                  connection + "' history --serial " + serialOf(i * 991) +
                                  " >/dev/null";
      const Clock::time_point c = Clock::now();
      if (Shell(command) != 0) std::fprintf(stderr, "records bench: failed: %s\n", command.c_str());
      commands.push_back(MsSince(c));
    }
    // The average is a whole-number division that rounds down: 83 rows over 20 queries print as 4.
    std::printf("history --serial on %d records (%zu rows a unit on average):\n", historyRecords,
                rows / queries.size());
    std::printf("  the query:          p50 %.2f ms  max %.2f ms\n", Percentile(queries, 50),
                Percentile(queries, 100));
    std::printf("  the whole command:  p50 %.1f ms  max %.1f ms\n", Percentile(commands, 50),
                Percentile(commands, 100));
  }
  // The cluster's files lie inside the folder, so it has to stop before the folder is removed.
  Shell(script + " stop " + cluster);
  std::filesystem::remove_all(folder);
  return failed ? 1 : 0;
}
