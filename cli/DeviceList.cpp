/*
 * Turns a list of found devices into what the user sees and picks from: a text line or a JSON
 * object per device, and the one device a selector stands for. Whether an entry has details steers
 * all of it: with them the output shows the device's identity, without them the problem that kept
 * it from being read. A choice that fails comes back as a reason text that names the candidates,
 * and no state is kept between calls.
 */
#include "cli/DeviceList.h"

#include <algorithm>

#include "jobs/DeviceText.h"

namespace {

std::string ProblemText(ListProblem problem) {
  switch (problem) {
    case ListProblem::kAccessDenied:
      return "access denied";
    case ListProblem::kBusy:
      return "busy, held by another program";
    case ListProblem::kGone:
      return "it left the bus";
    case ListProblem::kNoReply:
      return "it did not answer the identity request";
    case ListProblem::kOther:
      return "it could not be opened";
    case ListProblem::kNotLookedAt:
      return "not looked at";
    case ListProblem::kNone:
      break;
  }
  return {};
}

// Null means not known, which a reader can tell from a known but empty text. The key stays in the
// object either way.
nlohmann::ordered_json TextOrNull(bool known, const std::string& text) {
  return known ? nlohmann::ordered_json(text) : nlohmann::ordered_json(nullptr);
}

// Unread devices are named with their problem, which also shows why a search by serial number
// could not match them: "P1 (serial A7), P2 (access denied)".
std::string Found(const std::vector<ListedDevice>& devices) {
  if (devices.empty()) return "no bootloader device";
  std::string text;
  for (const ListedDevice& d : devices) {
    if (!text.empty()) text += ", ";
    text += d.path;
    text += d.details ? " (serial " + EscapedDeviceText(d.details->serialNumber) + ")"
                      : " (" + ProblemText(d.problem) + ")";
  }
  return text;
}

}  // namespace

// The short names are the JSON "problem" values, kept apart from the wording of ProblemText, which
// goes into "reason".
const char* ProblemName(ListProblem problem) {
  switch (problem) {
    case ListProblem::kAccessDenied:
      return "access-denied";
    case ListProblem::kBusy:
      return "busy";
    case ListProblem::kGone:
      return "gone";
    case ListProblem::kNoReply:
      return "no-reply";
    case ListProblem::kOther:
      return "other";
    case ListProblem::kNotLookedAt:
      return "not-looked-at";
    case ListProblem::kNone:
      break;
  }
  return "";
}

std::string ListLine(const ListedDevice& device) {
  if (!device.details) {
    std::string line = device.path + "  cannot be read: " + ProblemText(device.problem);
    if (!device.hint.empty()) line += " (" + device.hint + ")";
    return line;
  }
  const DeviceDetails& d = *device.details;
  std::string line = device.path + "  serial " + EscapedDeviceText(d.serialNumber) + "  DSP " +
                     DspBuildText(d) + "  HW " + HwVersionText(d);
  if (d.hasUiFields) line += "  UI " + UiBuildText(d);
  return line;
}

nlohmann::ordered_json ListJson(const ListedDevice& device) {
  const bool read = device.details.has_value();
  const DeviceDetails d = device.details.value_or(DeviceDetails{});
  nlohmann::ordered_json j;
  j["schema"] = 1;
  j["path"] = device.path;
  j["serial"] = TextOrNull(read, d.serialNumber);
  j["dsp_build"] = TextOrNull(read, DspBuildText(d));
  j["hw_version"] = TextOrNull(read, HwVersionText(d));
  // Null also for a device that was read but has no UI fields; "problem" tells the two cases
  // apart.
  j["ui_build"] = TextOrNull(read && d.hasUiFields, UiBuildText(d));
  j["device_id"] = TextOrNull(read, d.deviceId);
  j["problem"] =
      read ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(ProblemName(device.problem));
  j["reason"] = TextOrNull(!read, ProblemText(device.problem));
  j["hint"] = TextOrNull(!device.hint.empty(), device.hint);
  return j;
}

DeviceChoiceResult ChooseListedDevice(const std::vector<ListedDevice>& devices,
                                      const DeviceSelector& selector) {
  DeviceChoiceResult result;
  // With no selector the first entry wins, even one whose details could not be read.
  if (selector.Any()) {
    if (!devices.empty()) {
      result.kind = DeviceChoiceResult::Kind::kChosen;
      result.device = devices.front();
    } else {
      result.reason = "no bootloader device found";
    }
    return result;
  }
  std::vector<const ListedDevice*> matches;
  for (const ListedDevice& d : devices) {
    // A path takes precedence over a serial number, and a serial number matches only devices with
    // details.
    const bool hit = selector.path.empty() ? d.details && d.details->serialNumber == selector.serial
                                           : d.path == selector.path;
    if (hit) matches.push_back(&d);
  }
  // What the user typed reaches the terminal escaped, as device texts do, and
  // quoted, so that blanks at its ends show.
  const std::string wanted = selector.path.empty()
                                 ? "serial number \"" + EscapedDeviceText(selector.serial) + '"'
                                 : "path " + ShownText(selector.path);
  if (matches.empty()) {
    result.reason = "no device with " + wanted + "; found: " + Found(devices);
    return result;
  }
  if (matches.size() > 1) {
    result.kind = DeviceChoiceResult::Kind::kAmbiguous;
    result.reason = "more than one device has " + wanted + ": ";
    // Three matches read "P1, P2 and P3", two read "P1 and P2".
    for (std::size_t i = 0; i < matches.size(); ++i) {
      result.reason +=
          (i == 0 ? "" : (i + 1 == matches.size() ? " and " : ", ")) + matches[i]->path;
    }
    result.reason += "; choose one with --device";
    return result;
  }
  result.kind = DeviceChoiceResult::Kind::kChosen;
  result.device = *matches.front();
  return result;
}
