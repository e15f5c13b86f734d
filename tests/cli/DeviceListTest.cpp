// The device list as `list` shows it, and the choice of one device by path or
// serial number.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/DeviceList.h"
#include "tests/support/IdentityRecord.h"

namespace {

// Pins the exact text and JSON that ListLine and ListJson give for a listed device, and what
// ChooseListedDevice answers to a selector. Details sends a record's bytes through
// ParseDeviceDetails, so the expected builds come from the parser and the defaults of
// IdentityRecord; Read and Unread then wrap the details, or a problem in their place, as a
// ListedDevice. The choice cases share one list of five devices made in the test body, so changing
// that list also changes the "found:" texts in the table.
DeviceDetails Details(const std::string& serial, bool ui = true) {
  IdentityRecord record;
  record.serialNumber = serial;
  // With both marker values zero the tests expect no UI build at all: the list line stops after HW
  // and the JSON gives ui_build as null.
  if (!ui) record.uiMarker = {0, 0};
  return ParseDeviceDetails(record.Bytes());
}

ListedDevice Read(const std::string& path, const std::string& serial, bool ui = true) {
  return ListedDevice{path, Details(serial, ui), ListProblem::kNone, {}};
}

// The details stay empty, so besides the path the list has only the problem and the optional hint
// to show.
ListedDevice Unread(const std::string& path, ListProblem problem, std::string hint = {}) {
  return ListedDevice{path, std::nullopt, problem, std::move(hint)};
}

TEST(DeviceListLine, ShowsEachFieldOrTheReason) {
  EXPECT_EQ(ListLine(Read("usb:1-1", "A1B2C3")),
            "usb:1-1  serial A1B2C3  DSP 1.2.3.4 d  HW 0.2  UI 2.0.1.7");
  // A missing UI build drops the whole column, leaving no placeholder and no trailing spaces.
  EXPECT_EQ(ListLine(Read("usb:1-2", "X", false)), "usb:1-2  serial X  DSP 1.2.3.4 d  HW 0.2");
  EXPECT_EQ(ListLine(Unread("usb:1-3", ListProblem::kAccessDenied, "install the udev rule")),
            "usb:1-3  cannot be read: access denied (install the udev rule)");
  // An empty hint must not leave a pair of empty parentheses behind the reason.
  EXPECT_EQ(ListLine(Unread("usb:1-4", ListProblem::kBusy)),
            "usb:1-4  cannot be read: busy, held by another program");
}

TEST(DeviceListJson, OneObjectPerDeviceWithNullsForWhatIsUnknown) {
  // An ordered_json keeps its keys in insertion order, so comparing the dump pins the order of the
  // keys too; a plain json object would sort them by name.
  const nlohmann::ordered_json read = ListJson(Read("usb:1-1", "A1B2C3"));
  EXPECT_EQ(read.dump(),
            R"({"schema":1,"path":"usb:1-1","serial":"A1B2C3","dsp_build":"1.2.3.4 d",)"
            R"("hw_version":"0.2","ui_build":"2.0.1.7","device_id":"Vela bootloader, ORBIS 2014",)"
            R"("problem":null,"reason":null,"hint":null})");
  const nlohmann::ordered_json denied =
      ListJson(Unread("usb:1-3", ListProblem::kAccessDenied, "install the udev rule"));
  EXPECT_TRUE(denied.at("serial").is_null());
  EXPECT_TRUE(denied.at("ui_build").is_null());
  // The same problem appears twice: as a hyphenated code here and in the words of the list line
  // under "reason".
  EXPECT_EQ(denied.at("problem"), "access-denied");
  EXPECT_EQ(denied.at("reason"), "access denied");
  EXPECT_EQ(denied.at("hint"), "install the udev rule");
  EXPECT_TRUE(ListJson(Read("usb:1-2", "X", false)).at("ui_build").is_null());
}

struct ChoiceCase {
  const char* name;
  DeviceSelector selector;
  DeviceChoiceResult::Kind kind;
  const char* path;    // kChosen
  const char* reason;  // otherwise
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class DeviceChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DeviceChoiceTest, ChoosesOrSaysWhy) {
  // The order and the serials matter. The first device is unreadable, so an empty selector has to
  // choose it all the same; D4 occurs twice to make a serial ambiguous; A1B2C3 and a1b2c3 differ
  // only in letter case.
  const std::vector<ListedDevice> devices = {Unread("usb:1-1", ListProblem::kAccessDenied),
                                             Read("usb:1-2", "A1B2C3"), Read("usb:1-3", "D4"),
                                             Read("usb:1-4", "D4"), Read("usb:1-5", "a1b2c3")};
  const ChoiceCase& c = GetParam();
  const DeviceChoiceResult r = ChooseListedDevice(devices, c.selector);
  EXPECT_EQ(r.kind, c.kind);
  if (c.kind == DeviceChoiceResult::Kind::kChosen) {
    // This has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(r.device.has_value());
    EXPECT_EQ(r.device->path, c.path);
  } else {
    EXPECT_FALSE(r.device.has_value());
    EXPECT_EQ(r.reason, c.reason);
  }
}

using K = DeviceChoiceResult::Kind;

// The lambda at the end names each test after its case, so case names must be unique and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceChoiceTest,
    ::testing::Values(
        ChoiceCase{"FirstWithoutSelector", {}, K::kChosen, "usb:1-1", ""},
        ChoiceCase{"Path", {"usb:1-3", ""}, K::kChosen, "usb:1-3", ""},
        // A device that cannot be read can still be named by its path.
        ChoiceCase{"PathOfAnUnreadDevice", {"usb:1-1", ""}, K::kChosen, "usb:1-1", ""},
        ChoiceCase{"Serial", {"", "A1B2C3"}, K::kChosen, "usb:1-2", ""},
        // Compared as stored: no folding of letter case.
        ChoiceCase{"SerialOfOtherCase", {"", "a1b2c3"}, K::kChosen, "usb:1-5", ""},
        ChoiceCase{"PathMiss",
                   {"usb:9-9", ""},
                   K::kNotFound,
                   "",
                   "no device with path usb:9-9; found: usb:1-1 (access denied), usb:1-2 "
                   "(serial A1B2C3), usb:1-3 (serial D4), usb:1-4 (serial D4), usb:1-5 (serial "
                   "a1b2c3)"},
        ChoiceCase{"SerialPrefixIsAMiss",
                   {"", "A1B2"},
                   K::kNotFound,
                   "",
                   "no device with serial number \"A1B2\"; found: usb:1-1 (access denied), usb:1-2 "
                   "(serial A1B2C3), usb:1-3 (serial D4), usb:1-4 (serial D4), usb:1-5 (serial "
                   "a1b2c3)"},
        ChoiceCase{"DuplicateSerial",
                   {"", "D4"},
                   K::kAmbiguous,
                   "",
                   "more than one device has serial number \"D4\": usb:1-3 and usb:1-4; choose one "
                   "with --device"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceChoice, NothingAttached) {
  // No devices, and a selector with neither path nor serial: the reason then has no "found:" part,
  // unlike the serial search below.
  const DeviceChoiceResult any = ChooseListedDevice({}, {});
  EXPECT_EQ(any.kind, DeviceChoiceResult::Kind::kNotFound);
  EXPECT_EQ(any.reason, "no bootloader device found");
  const DeviceChoiceResult serial = ChooseListedDevice({}, {"", "A1"});
  EXPECT_EQ(serial.reason, "no device with serial number \"A1\"; found: no bootloader device");
}

}  // namespace
