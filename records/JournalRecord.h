#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bootloader/DeviceDetails.h"

// A journal record: the run record's end line (runlog/RunLog.h, as --log
// writes it) and what a line of stations needs besides to tell where and on
// what the run was: the station, the slot, the front end, and the unit's
// identity as it was read before the job. Every device text is kept escaped
// (jobs/DeviceText.h), which reads back to exactly the bytes the device gave.
struct UnitIdentity {
  std::string serial;    // escaped; empty when the record holds none but blanks
  std::string deviceId;  // escaped
  std::string hardware;  // "0.2"
  std::string dspBuild;  // "1.2.3.4 r"
  std::string uiBuild;   // "2.0.1.7"; empty when the record has no UI fields
};

UnitIdentity IdentityOf(const DeviceDetails& details);

struct RecordPlace {
  std::string station;   // the station's name (StationName)
  std::string slot;      // the device's port path; empty: the one the run record states, if any
  std::string frontEnd;  // "cli", "station", "window"
  std::optional<UnitIdentity> unit;  // none when it was not read before the job
};

// The end line with the place's fields added ("station", "slot", "front_end",
// "unit", "last_line"). The run id is the end line's "run".
nlohmann::ordered_json MakeJournalRecord(const nlohmann::ordered_json& endLine,
                                         const RecordPlace& place);

// The name a station records: the one it was given, else the host name, else "station".
std::string StationName(const std::string& given);

// The record's last log line (the job's last word), or "" when it has none.
std::string LastLineOf(const nlohmann::ordered_json& record);
