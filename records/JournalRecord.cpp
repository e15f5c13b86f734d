#include "records/JournalRecord.h"

#include "jobs/DeviceIdentity.h"
#include "jobs/DeviceText.h"
#include "platform/HostServices.h"

UnitIdentity IdentityOf(const DeviceDetails& details) {
  UnitIdentity unit;
  unit.serial = RecordedSerial(details);
  unit.deviceId = EscapedDeviceText(details.deviceId);
  unit.hardware = HwVersionText(details);
  unit.dspBuild = DspBuildText(details);
  if (details.hasUiFields) unit.uiBuild = UiBuildText(details);
  return unit;
}

namespace {

nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

}  // namespace

std::string LastLineOf(const nlohmann::ordered_json& record) {
  const auto log = record.find("log");
  if (log == record.end() || !log->is_array()) return {};
  for (auto it = log->rbegin(); it != log->rend(); ++it) {
    if (!it->is_object()) continue;
    const auto text = it->find("text");
    if (text != it->end() && text->is_string() && !text->get<std::string>().empty()) {
      return text->get<std::string>();
    }
  }
  return {};
}

nlohmann::ordered_json MakeJournalRecord(const nlohmann::ordered_json& endLine,
                                         const RecordPlace& place) {
  nlohmann::ordered_json record = endLine;
  record["record"] = "journal";
  record["station"] = place.station;
  // A job bound to the device read before it states that device's path.
  std::string slot = place.slot;
  if (slot.empty()) {
    const auto device = endLine.find("device");
    if (device != endLine.end() && device->is_object()) {
      const auto path = device->find("path");
      if (path != device->end() && path->is_string()) slot = path->get<std::string>();
    }
  }
  record["slot"] = TextOrNull(slot);
  record["front_end"] = place.frontEnd;
  if (place.unit) {
    record["unit"] = {{"serial", TextOrNull(place.unit->serial)},
                      {"device_id", place.unit->deviceId},
                      {"hardware", place.unit->hardware},
                      {"dsp_build", place.unit->dspBuild},
                      {"ui_build", TextOrNull(place.unit->uiBuild)}};
  } else {
    record["unit"] = nullptr;
  }
  record["last_line"] = LastLineOf(endLine);
  return record;
}

std::string StationName(const std::string& given) {
  if (!given.empty()) return given;
  const std::string host = HostName();
  return host.empty() ? std::string("station") : host;
}
