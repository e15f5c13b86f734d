// The recording format: every kind of line survives writing and reading, and
// a damaged or hostile recording gives one clear reason with its line, never
// a crash.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording/RecordingReader.h"
#include "recording/RecordingWriter.h"
#include "tests/support/ParamNames.h"

namespace {

using param_names::PrintTo;

const std::string kHeader =
    R"({"format":"vela-recording","version":1,"program":"vela-manager-cli","programVersion":"0.3.0","command":["detect"]})";

// Builds 14 entries whose order matters: the round-trip test looks at positions 0, 1, 8, 9, 11 and
// 12 by index. A new entry belongs at the end, or those indexes must move with it.
std::vector<RecordedEntry> OneOfEachKind() {
  std::vector<RecordedEntry> entries;
  // Numbers entries from 1 and spaces them by multiples of 7 ms, so the third has number 3 and
  // dtMs 21. The returned reference points into the vector, and a later emplace_back may move its
  // storage. Each reference must therefore be filled in before the next call to add.
  auto add = [&](RecordedOp op) -> RecordedEntry& {
    RecordedEntry& e = entries.emplace_back();
    e.op = op;
    e.number = entries.size();
    e.dtMs = entries.size() * 7;
    e.handle = 1;
    return e;
  };
  RecordedEntry& list = add(RecordedOp::kList);
  list.classId = "{58D07210-27C1-11DD-BD0B-0800200C9A66}";
  // One device has a description and the other has none plus the failure that explains it, so both
  // forms of a candidate are written.
  list.devices = std::vector<DeviceCandidate>{
      {"usb:1-2", std::string("Vela bootloader, ORBIS 2014"), OpenFailure::kNone},
      {"usb:1-3", std::nullopt, OpenFailure::kAccessDenied}};
  add(RecordedOp::kList).classId = "{00000000-0000-0000-0000-000000000000}";  // no list at all
  RecordedEntry& refused = add(RecordedOp::kOpen);
  refused.path = "usb:1-3";
  refused.openFailure = OpenFailure::kBusy;
  add(RecordedOp::kOpen).path = "usb:1-2";
  add(RecordedOp::kPrepare).ok = true;
  // The reply is 4 bytes against a capacity of 18. A short reply is valid; the reader refuses only
  // one longer than the capacity.
  RecordedEntry& descriptor = add(RecordedOp::kDescriptor);
  descriptor.descriptorType = 1;
  descriptor.capacity = 18;
  descriptor.ok = true;
  descriptor.reply = {0x12, 0x01, 0x00, 0x02};
  add(RecordedOp::kFinish).ok = false;
  add(RecordedOp::kCreate).handle = 0;
  // A value marked as set at run time still carries 0x1234, so the test can see that the mark and
  // the number both survive.
  RecordedEntry& connect = add(RecordedOp::kControl);
  connect.completion = 1;
  connect.setup = {0x40, 0x50, 0x1234, 0, 0};
  connect.valueAtRunTime = true;
  // The request type 0x40 has its top bit clear, which in USB means host to device. Its wLength of
  // 8 must match the 8 bytes in out, or the reader refuses the line.
  RecordedEntry& address = add(RecordedOp::kControl);
  address.completion = 2;
  address.setup = {0x40, 0x52, 0, 0, 8};
  address.out = {8, 1, 0, 0, 0, 0, 0, 0};
  address.submit = SubmitResult::kCompletedAtOnce;
  RecordedEntry& bulk = add(RecordedOp::kBulk);
  bulk.completion = 3;
  bulk.pipe = 1;
  bulk.length = 512;
  // Any 64 hexadecimal digits meet the format; this is not the digest of real data.
  bulk.sha256 = std::string(64, 'a');
  bulk.submit = SubmitResult::kRefused;
  RecordedEntry& end = add(RecordedOp::kEnd);
  end.completion = 3;
  // Covers waits that time out or fail, a read while still running, a cancel, and a successful
  // read. Only the last read gives a byte count, 32, because the reader accepts bytes exactly when
  // the state is succeeded.
  end.seen = {
      {Observation::Kind::kWait, 500, WaitResult::kTimedOut},
      {Observation::Kind::kWait, 500, WaitResult::kFailed},
      {Observation::Kind::kRead, 0, WaitResult::kSignalled, CompletionState::kRunning},
      {Observation::Kind::kCancel},
      {Observation::Kind::kRead, 0, WaitResult::kSignalled, CompletionState::kSucceeded, 32}};
  end.ended = true;
  end.doneMs = 10000;
  end.in = {0xde, 0xad};
  add(RecordedOp::kEnd).completion = 4;  // never seen to end
  add(RecordedOp::kClose);
  // Sets the handles by kind after the fact, since add gives every entry handle 1. Lists, ends and
  // failed creations have none, and an open has one only if it succeeded: the entry refused as
  // busy ends with 0, the one for usb:1-2 with 1. The second test must follow the first, which
  // clears both opens.
  for (RecordedEntry& e : entries) {
    if (e.op == RecordedOp::kList || e.op == RecordedOp::kOpen) e.handle = 0;
    if (e.op == RecordedOp::kOpen && e.openFailure == OpenFailure::kNone) e.handle = 1;
    if (e.op == RecordedOp::kCreate || e.op == RecordedOp::kEnd) e.handle = 0;
  }
  return entries;
}

// Equal formatted lines alone would not prove much: a field the writer forgot would be absent from
// both sides. The checks by index at the end therefore read selected fields straight from the
// parsed entries.
TEST(RecordingFormat, EveryKindOfLineReadsBackAsWritten) {
  RecordingHeader header;
  header.program = "vela-manager-cli";
  header.programVersion = "9.8.7";
  header.command = {"update-dsp", "/home/user/fw \"new\".bin"};
  const std::vector<RecordedEntry> entries = OneOfEachKind();
  std::string text = FormatHeaderLine(header) + "\n";
  // The recorder overwrites only files that begin so.
  EXPECT_EQ(text.rfind(kRecordingStart, 0), 0u) << text;
  for (const RecordedEntry& e : entries) text += FormatEntryLine(e) + "\n";

  const ParsedRecording parsed = ParseRecording(text);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.header.programVersion, "9.8.7");
  EXPECT_EQ(parsed.header.command, header.command);
  // Stops here on a count mismatch, because the loop and the fixed indexes below would otherwise
  // read past the end.
  ASSERT_EQ(parsed.entries.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(FormatEntryLine(parsed.entries[i]), FormatEntryLine(entries[i]));
  }
  EXPECT_EQ(parsed.entries[0].devices->at(1).descriptionFailure, OpenFailure::kAccessDenied);
  EXPECT_FALSE(parsed.entries[0].devices->at(1).description.has_value());
  // A list that could not be made is distinct from an empty list of devices, and must come back as
  // no value.
  EXPECT_FALSE(parsed.entries[1].devices.has_value());
  EXPECT_TRUE(parsed.entries[8].valueAtRunTime);
  EXPECT_EQ(parsed.entries[8].setup, (SetupPacket{0x40, 0x50, 0x1234, 0, 0}));
  EXPECT_EQ(parsed.entries[9].out, entries[9].out);
  EXPECT_EQ(parsed.entries[11].seen, entries[11].seen);
  EXPECT_EQ(parsed.entries[11].in, entries[11].in);
  EXPECT_FALSE(parsed.entries[12].ended);
}

TEST(RecordingFormat, ADeviceTextThatIsNotUtf8IsStillWritten) {
  // The op is left unset, so this relies on a default entry being a list line. The number must be
  // 1 because it is the first entry after the header.
  RecordedEntry list;
  list.number = 1;
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. Only the five readable bytes before them
  // are compared, so the test leaves open what replaces the bad ones.
  list.devices = std::vector<DeviceCandidate>{{"usb:1-1", std::string("Vela \xff\xfe"), {}}};
  const ParsedRecording parsed = ParseRecording(kHeader + "\n" + FormatEntryLine(list) + "\n");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.entries[0].devices->at(0).description->substr(0, 5), "Vela ");
}

// A final line with no line end is dropped only if it does not parse. The same broken text
// followed by a line end is an error, as the BrokenLineInTheMiddle case shows.
TEST(RecordingFormat, ALastLineCutOffWhileBeingWrittenIsLeftOut) {
  const std::string whole = R"({"n":1,"dt":0,"op":"close","h":1})";
  for (const std::string& tail : {std::string(R"({"n":2,"dt":0,"op":"clo)"), std::string("{")}) {
    const ParsedRecording parsed = ParseRecording(kHeader + "\n" + whole + "\n" + tail);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_TRUE(parsed.droppedUnfinishedLine);
    EXPECT_EQ(parsed.entries.size(), 1u);
  }
  // A complete object counts even without its line end, so nothing is dropped here. The header
  // ends in a carriage return and line feed, which must be accepted too.
  const ParsedRecording complete = ParseRecording(kHeader + "\r\n" + whole);  // no final line end
  ASSERT_TRUE(complete.ok) << complete.error;
  EXPECT_FALSE(complete.droppedUnfinishedLine);
  EXPECT_EQ(complete.entries.size(), 1u);
}

// The name becomes part of the test name, so it must be unique and hold only letters, digits or
// underscores.
struct Hostile {
  const char* name;
  std::string text;
  std::string error;  // the reason, whole or its start
};

class HostileRecording : public ::testing::TestWithParam<Hostile> {};

// Compares only as many characters as the expected reason has, so a case may give just the start,
// as WaitResultUnknown does. An empty expected reason would match anything.
TEST_P(HostileRecording, IsRefusedWithItsLineAndReason) {
  const ParsedRecording parsed = ParseRecording(GetParam().text);
  EXPECT_FALSE(parsed.ok);
  EXPECT_EQ(parsed.error.substr(0, GetParam().error.size()), GetParam().error) << parsed.error;
}

std::string Body(const std::string& line) {
  return kHeader + "\n" + line + "\n";
}

// Each text should break the rule it is named for before the reader meets another. DeepNesting is
// 800000 bytes, under the limit of 1048576, so it is refused for its content and not its length;
// HugeLine is one byte over. In OutDataOfTheWrongLength one byte stands against a wLength of 8,
// and in ReplyLongerThanCapacity two bytes against a capacity of 1. The expected texts are exact,
// so rewording a message in the reader means changing it here.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileRecording,
    ::testing::Values(
        Hostile{"Empty", "", "the recording is empty"},
        Hostile{"OnlyBlankLines", "\n\n", "line 1: not a JSON object"},
        Hostile{"NotJson", "hello\n", "line 1: not a JSON object"},
        Hostile{"JsonButNotAnObject", "[1,2]\n", "line 1: not a JSON object"},
        Hostile{"NotARecording", R"({"version":1})", "line 1: not a recording"},
        Hostile{
            "UnknownVersion",
            R"({"format":"vela-recording","version":2,"program":"x","programVersion":"1","command":[]})",
            "line 1: recording format version 2 is not known to this program"},
        Hostile{"VersionNotANumber", R"({"format":"vela-recording","version":"1"})",
                "line 1: \"version\" must be a whole number"},
        Hostile{"HeaderWithoutCommand",
                R"({"format":"vela-recording","version":1,"program":"x","programVersion":"1"})",
                "line 1: missing field \"command\""},
        Hostile{
            "CommandNotStrings",
            R"({"format":"vela-recording","version":1,"program":"x","programVersion":"1","command":[1]})",
            "line 1: \"command\" must be a list of strings"},
        Hostile{"HugeLine", Body(std::string(kMaxRecordingLineBytes + 1, ' ')),
                "line 2: longer than 1048576 bytes"},
        Hostile{"DeepNesting", Body(std::string(400000, '[') + std::string(400000, ']')),
                "line 2: not a JSON object"},
        Hostile{"BrokenLineInTheMiddle",
                Body(R"({"n":1,"dt":0,"op":"clo)") + R"({"n":2,"dt":0,"op":"close","h":1})" + "\n",
                "line 2: not a JSON object"},
        Hostile{"UnknownOp", Body(R"({"n":1,"dt":0,"op":"format-disk"})"),
                "line 2: unknown \"op\" \"format-disk\""},
        Hostile{"MissingOp", Body(R"({"n":1,"dt":0})"), "line 2: missing field \"op\""},
        Hostile{"NumbersOutOfOrder", Body(R"({"n":4,"dt":0,"op":"close","h":1})"),
                "line 2: \"n\" is 4, expected 1"},
        Hostile{"NegativeHandle", Body(R"({"n":1,"dt":0,"op":"close","h":-1})"),
                "line 2: \"h\" must be a whole number"},
        Hostile{"FractionalDelay", Body(R"({"n":1,"dt":0.5,"op":"close","h":1})"),
                "line 2: \"dt\" must be a whole number"},
        Hostile{
            "BulkWithoutHash",
            Body(
                R"({"n":1,"dt":0,"op":"bulk","h":1,"c":1,"pipe":1,"length":512,"submit":"pending"})"),
            "line 2: missing field \"sha256\""},
        Hostile{
            "BulkWithShortHash",
            Body(
                R"({"n":1,"dt":0,"op":"bulk","h":1,"c":1,"pipe":1,"length":512,"sha256":"abcd","submit":"pending"})"),
            "line 2: \"sha256\" must be 64 hexadecimal digits"},
        Hostile{
            "SetupNotAList",
            Body(
                R"({"n":1,"dt":0,"op":"control","h":1,"c":1,"setup":"40500000","submit":"pending"})"),
            "line 2: \"setup\" must be [bmRequestType, bRequest, wValue, wIndex, wLength]"},
        Hostile{
            "SetupFieldTooLarge",
            Body(
                R"({"n":1,"dt":0,"op":"control","h":1,"c":1,"setup":[256,80,0,0,0],"submit":"pending"})"),
            "line 2: \"bmRequestType\" must be a whole number from 0 to 255"},
        Hostile{
            "OutDataOfTheWrongLength",
            Body(
                R"({"n":1,"dt":0,"op":"control","h":1,"c":1,"setup":[64,82,0,0,8],"out":"00","submit":"pending"})"),
            "line 2: \"out\" must hold wLength bytes of an OUT request"},
        Hostile{
            "UnknownSubmitResult",
            Body(
                R"({"n":1,"dt":0,"op":"control","h":1,"c":1,"setup":[64,82,0,0,0],"submit":"maybe"})"),
            "line 2: \"submit\" must be one of pending, at-once, refused"},
        Hostile{
            "ReplyNotHex",
            Body(
                R"({"n":1,"dt":0,"op":"descriptor","h":1,"type":1,"capacity":18,"ok":true,"reply":"zz"})"),
            "line 2: \"reply\" must be hexadecimal digits"},
        Hostile{
            "ReplyLongerThanCapacity",
            Body(
                R"({"n":1,"dt":0,"op":"descriptor","h":1,"type":1,"capacity":1,"ok":true,"reply":"1201"})"),
            "line 2: \"reply\" is longer than \"capacity\""},
        Hostile{"UnknownObservation", Body(R"({"n":1,"dt":0,"op":"end","c":1,"seen":[["jump"]]})"),
                "line 2: \"seen\" holds an unknown observation"},
        Hostile{"ReadWithoutItsBytes",
                Body(R"({"n":1,"dt":0,"op":"end","c":1,"seen":[["read","succeeded"]]})"),
                "line 2: a read in \"seen\" gives its bytes exactly when it succeeded"},
        Hostile{"WaitResultUnknown",
                Body(R"({"n":1,"dt":0,"op":"end","c":1,"seen":[["wait",500,"soon"]]})"),
                "line 2: \"wait result\" must be one of"},
        Hostile{"DevicesNotAList", Body(R"({"n":1,"dt":0,"op":"list","class":"x","devices":7})"),
                "line 2: \"devices\" must be a list or null"},
        Hostile{"DeviceWithoutPath",
                Body(R"({"n":1,"dt":0,"op":"list","class":"x","devices":[{"description":null}]})"),
                "line 2: in \"devices\": missing field \"path\""},
        Hostile{"OpenedWithoutHandle",
                Body(R"({"n":1,"dt":0,"op":"open","path":"p","result":"opened"})"),
                "line 2: missing field \"h\""},
        Hostile{"CreateThatWorked", Body(R"({"n":1,"dt":0,"op":"create","ok":true})"),
                "line 2: a \"create\" line records a failed creation only"}),
    [](const auto& info) { return std::string(info.param.name); });

// No line has been read when opening fails, so this reason carries no line number.
TEST(RecordingFormat, AFileThatCannotBeReadSaysSo) {
  const ParsedRecording parsed = ReadRecordingFile("/nonexistent/folder/r.jsonl");
  EXPECT_FALSE(parsed.ok);
  EXPECT_EQ(parsed.error, "cannot be read: No such file or directory");
}

}  // namespace
