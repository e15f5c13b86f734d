#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jobs/JobTable.h"

// The commands of the command line: the jobs of the job table (each by its
// row's command name), and the command line's own.
enum class CliCommand { kJob, kList, kStation, kInspect, kPack, kHistory, kRecords };

// pack: what goes into the package and how it is signed.
struct PackOptions {
  std::string out;
  std::string deviceId;
  std::string hardware;  // comma-separated "major.minor" list
  std::string dsp, dspVersion, ui, uiVersion;
  std::uint64_t sequence = 0;
  std::string notes;
  std::string key;            // minisign secret key
  std::string passwordFile;   // the key's password, for an encrypted key
  bool manifestOnly = false;  // write the manifest alone, for `minisign -S`
  std::string manifest;       // a manifest signed elsewhere...
  std::string signature;      // ...and its signature file
};

// What the command line asks for.
struct CliOptions {
  enum class Action { kRunJob, kHelp, kVersion, kUsageError };
  Action action = Action::kUsageError;
  CliCommand command = CliCommand::kJob;
  const JobEntry* job = &JobOf(JobKind::kDetect);  // kJob: its row
  std::string file;                                // update commands: the image, as given
  bool simulate = false;
  bool json = false;     // JSON Lines events on standard output in place of the log
  bool quiet = false;    // no progress output
  bool verbose = false;  // each USB request and its result on standard error
  std::string logFile;   // append a record of the run to this file; empty for none
  // The journal every update's record is appended to: this file, or with
  // neither the user's own (the front end's default); --no-journal: none.
  std::string journal;
  bool noJournal = false;
  std::string stationName;  // the name records give the station; empty: the host name
  std::string records;      // --records CONNECTION: the line's database
  // The device: by interface path or by serial number; neither for the first.
  std::string device;
  std::string serial;
  double waitSeconds = 0;  // how long to wait for the device to appear
  bool pathsOnly = false;  // list: only the paths, one a line
  std::string record;      // --record FILE: write the session's requests to FILE
  std::string replay;      // --replay FILE: answer from FILE instead of a device
  bool replayTiming = false;
  // station: the image for one processor (--dsp or --ui), or --detect-only,
  // and when it ends and whom it flashes.
  struct Station {
    std::string dspFile;
    std::string uiFile;
    bool detectOnly = false;
    bool newOnly = false;
    bool once = false;
    bool repeat = false;
    bool uniqueSerials = false;
    bool skipDone = false;    // leave a unit alone that passed with this image at the line
    std::uint32_t count = 0;  // 0: no limit
  } station;
  // Packages: trusted keys besides the installed ones, and the policy.
  std::vector<std::string> trustedKeys;
  bool requireSigned = false;
  bool allowOlder = false;
  bool allowReinstall = false;
  PackOptions pack;
  // history: which runs (--serial is the program's own option) and how shown.
  struct History {
    std::string since;
    std::string station;
    std::string result;  // "passed", "failed" or empty
    bool csv = false;
  } history;
  std::string recordsAction;  // records: "sync"
  std::string error;          // kUsageError: the one-line reason
  std::string help;           // kHelp: the help of the program or of the command asked about
};

CliOptions ParseCliOptions(const std::vector<std::string>& args);

// The program's help, as --help prints it.
std::string CliUsage();

// Exit statuses.
inline constexpr int kExitSucceeded = 0;
inline constexpr int kExitJobFailed = 1;
inline constexpr int kExitUsage = 2;
