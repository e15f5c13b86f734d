/*
 * Converts recordings of USB requests between memory and text that holds one JSON object a line: a
 * header first, then entries numbered from 1. Writing joins the fields of the request and those of
 * its outcome and dumps them as one line. Reading splits the text, parses each line and takes its
 * fields through a LineReader, which keeps the first problem it meets. That problem ends the parse
 * and comes back as text in the result, whose ok is set only after the last line. The name tables
 * serve both directions, so a word changed there changes what is written and what is accepted.
 */
#include "platform/recording/RecordingFormat.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/recording/Hex.h"

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct OpName {
  RecordedOp op;
  const char* name;
};
// These words are part of the file format: FormatEntryLine writes them and ReadEntry matches them
// exactly, so renaming one makes existing recordings unreadable. A new operation needs an entry
// here as well as a case in each switch over the operations.
constexpr OpName kOpNames[] = {
    {RecordedOp::kList, "list"},       {RecordedOp::kOpen, "open"},
    {RecordedOp::kPrepare, "prepare"}, {RecordedOp::kDescriptor, "descriptor"},
    {RecordedOp::kFinish, "finish"},   {RecordedOp::kClose, "close"},
    {RecordedOp::kCreate, "create"},   {RecordedOp::kControl, "control"},
    {RecordedOp::kBulk, "bulk"},       {RecordedOp::kEnd, "end"},
};

// Pairs an enum value with its word in the file. The first entry of a table has a second role:
// LineReader returns it after reporting a missing or unknown word.
template <typename Enum>
struct Named {
  Enum value;
  const char* name;
};
constexpr Named<OpenFailure> kOpenResults[] = {
    {OpenFailure::kNone, "opened"},
    {OpenFailure::kAbsent, "absent"},
    {OpenFailure::kAccessDenied, "access-denied"},
    {OpenFailure::kBusy, "busy"},
    {OpenFailure::kOther, "other"},
};
constexpr Named<SubmitResult> kSubmitResults[] = {
    {SubmitResult::kPending, "pending"},
    {SubmitResult::kCompletedAtOnce, "at-once"},
    {SubmitResult::kRefused, "refused"},
};
constexpr Named<WaitResult> kWaitResults[] = {
    {WaitResult::kSignalled, "signalled"},
    {WaitResult::kTimedOut, "timed-out"},
    {WaitResult::kFailed, "failed"},
};
constexpr Named<CompletionState> kStates[] = {
    {CompletionState::kSucceeded, "succeeded"},
    {CompletionState::kRunning, "running"},
    {CompletionState::kFailed, "failed"},
};

template <typename Enum, std::size_t N>
const char* NameOf(const Named<Enum> (&table)[N], Enum value) {
  for (const auto& entry : table) {
    if (entry.value == value) return entry.name;
  }
  // Stands for a value that its table lacks. ValueOf knows no such word, so a line written with it
  // is refused on reading; each new enum value needs a table entry.
  return "?";
}

template <typename Enum, std::size_t N>
std::optional<Enum> ValueOf(const Named<Enum> (&table)[N], std::string_view name) {
  for (const auto& entry : table) {
    if (name == entry.name) return entry.value;
  }
  return std::nullopt;
}

const char* OpNameOf(RecordedOp op) {
  for (const OpName& entry : kOpNames) {
    if (entry.op == op) return entry.name;
  }
  return "?";
}

// Device texts need not be UTF-8; a recording must still be written.
std::string Dump(const OrderedJson& value) {
  // Indent -1 keeps the whole value on one line, which the format depends on. The replace handler
  // puts U+FFFD in place of invalid UTF-8, where the default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ReadSetup takes these by position, 0 to 4, so the two must change together.
OrderedJson SetupArray(const SetupPacket& setup) {
  return OrderedJson::array(
      {setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength});
}

// The fields that say what was asked, shared by the line writer and the
// difference report.
OrderedJson RequestFields(const RecordedEntry& e) {
  OrderedJson line;
  line["op"] = OpNameOf(e.op);
  switch (e.op) {
    case RecordedOp::kList:
      line["class"] = e.classId;
      break;
    case RecordedOp::kOpen:
      line["path"] = e.path;
      break;
    case RecordedOp::kPrepare:
    case RecordedOp::kFinish:
    case RecordedOp::kClose:
      line["h"] = e.handle;
      break;
    case RecordedOp::kDescriptor:
      line["h"] = e.handle;
      line["type"] = e.descriptorType;
      line["capacity"] = e.capacity;
      break;
    case RecordedOp::kCreate:
      break;
    case RecordedOp::kControl:
      line["h"] = e.handle;
      line["c"] = e.completion;
      line["setup"] = SetupArray(e.setup);
      // Written only when true, because OptionalBool reads an absent field as false.
      if (e.valueAtRunTime) line["anyValue"] = true;
      // Kept to requests that send data to the device: ReadEntryFields refuses "out" bytes on a
      // device-to-host request.
      if (!IsDeviceToHost(e.setup) && !e.out.empty()) line["out"] = ToHex(e.out);
      break;
    case RecordedOp::kBulk:
      line["h"] = e.handle;
      line["c"] = e.completion;
      line["pipe"] = e.pipe;
      line["length"] = e.length;
      // The data of a bulk transfer is represented by its length and hash; the bytes themselves
      // are not in the line.
      line["sha256"] = e.sha256;
      break;
    case RecordedOp::kEnd:
      line["c"] = e.completion;
      break;
  }
  return line;
}

// Gives the shapes that ReadObservations takes back, such as ["wait", 1000, "timed-out"], ["read",
// "succeeded", 64], ["read", "running"] and ["cancel"]. Only a succeeded read carries a byte
// count, and the reader insists on exactly that.
OrderedJson ObservationJson(const Observation& o) {
  switch (o.kind) {
    case Observation::Kind::kWait:
      return OrderedJson::array({"wait", o.timeoutMs, NameOf(kWaitResults, o.wait)});
    case Observation::Kind::kRead:
      if (o.state == CompletionState::kSucceeded) {
        return OrderedJson::array({"read", NameOf(kStates, o.state), o.bytes});
      }
      return OrderedJson::array({"read", NameOf(kStates, o.state)});
    case Observation::Kind::kCancel:
      return OrderedJson::array({"cancel"});
  }
  return OrderedJson::array();
}

// Reads the fields of one line; the first problem is kept and ends the line.
class LineReader {
 public:
  // Keeps a reference to the object, which must outlive the reader. The line number is used for
  // error texts alone.
  LineReader(const Json& object, std::size_t line) : object_(object), line_(line) {}

  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }

  void Fail(const std::string& what) {
    // Keeping the first error lets a caller read several fields in a row and test Failed once;
    // errors that merely follow from the first do not replace it.
    if (error_.empty()) error_ = "line " + std::to_string(line_) + ": " + what;
  }

  // The pointer leads into the object and is null when the key is absent, which is an error only
  // for a required key. A field that holds JSON null counts as present, so the typed readers below
  // refuse it by its type.
  const Json* Field(const char* key, bool required = true) {
    const auto it = object_.find(key);
    if (it == object_.end()) {
      if (required) Fail(std::string("missing field \"") + key + "\"");
      return nullptr;
    }
    return &*it;
  }

  std::uint64_t Unsigned(const char* key, std::uint64_t max) {
    const Json* value = Field(key);
    return value != nullptr ? UnsignedValue(*value, key, max) : 0;
  }

  // Returns 0 on failure, so the result means something only after Failed has been checked. The
  // JSON library does not class -1 or 1.0 as unsigned, so both are refused. The upper bound is
  // what makes the narrowing casts in the callers lossless.
  std::uint64_t UnsignedValue(const Json& value, const char* what, std::uint64_t max) {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
      Fail(std::string("\"") + what + "\" must be a whole number from 0 to " + std::to_string(max));
      return 0;
    }
    return value.get<std::uint64_t>();
  }

  // Accepts 0 to 2147483647, although the result is 64 bits wide.
  std::int64_t Handle(const char* key) {
    return static_cast<std::int64_t>(Unsigned(key, std::numeric_limits<std::int32_t>::max()));
  }

  bool Bool(const char* key) {
    const Json* value = Field(key);
    if (value == nullptr) return false;
    if (!value->is_boolean()) {
      Fail(std::string("\"") + key + "\" must be true or false");
      return false;
    }
    return value->get<bool>();
  }

  // Absent means false, but a present value of another type is still an error.
  bool OptionalBool(const char* key) { return Field(key, false) != nullptr && Bool(key); }

  std::string String(const char* key, bool required = true) {
    const Json* value = Field(key, required);
    if (value == nullptr) return {};
    if (!value->is_string()) {
      Fail(std::string("\"") + key + "\" must be a string");
      return {};
    }
    return value->get<std::string>();
  }

  std::vector<std::uint8_t> Bytes(const char* key, bool required) {
    const Json* value = Field(key, required);
    if (value == nullptr) return {};
    std::optional<std::vector<std::uint8_t>> bytes;
    // A value that is not a string leaves bytes unset, so it ends in the same error as text that
    // FromHex refuses.
    if (value->is_string()) bytes = FromHex(value->get_ref<const std::string&>());
    if (!bytes) {
      Fail(std::string("\"") + key + "\" must be hexadecimal digits, two a byte");
      return {};
    }
    return *bytes;
  }

  // Falls back to the table's first value on failure. That value can look like a good outcome
  // ("opened" for a bad "result"), so check Failed before relying on it.
  template <typename Enum, std::size_t N>
  Enum Name(const char* key, const Named<Enum> (&table)[N]) {
    const Json* value = Field(key);
    if (value == nullptr) return table[0].value;
    return NameValue(*value, key, table);
  }

  template <typename Enum, std::size_t N>
  Enum NameValue(const Json& value, const char* what, const Named<Enum> (&table)[N]) {
    std::optional<Enum> parsed;
    if (value.is_string()) parsed = ValueOf(table, value.get_ref<const std::string&>());
    if (!parsed) {
      std::string names;
      for (const auto& entry : table) names += std::string(names.empty() ? "" : ", ") + entry.name;
      Fail(std::string("\"") + what + "\" must be one of " + names);
      return table[0].value;
    }
    return *parsed;
  }

 private:
  const Json& object_;
  std::size_t line_;
  std::string error_;
};

// A null list leaves e.devices unset, which differs from an empty list. The devices are moved into
// the entry only after the last one has been read, so an error leaves no partial list there.
void ReadDevices(LineReader& r, const Json& devices, RecordedEntry& e) {
  if (devices.is_null()) return;
  if (!devices.is_array()) {
    r.Fail("\"devices\" must be a list or null");
    return;
  }
  std::vector<DeviceCandidate> list;
  for (const Json& item : devices) {
    if (!item.is_object()) {
      r.Fail("each of \"devices\" must be an object");
      return;
    }
    // Each device is an object of its own and gets its own reader. The 0 never reaches the user,
    // because the prefix it produces is cut off below.
    LineReader d(item, 0);
    DeviceCandidate candidate;
    candidate.path = d.String("path");
    const Json* description = d.Field("description");
    // The key is required, but null is accepted: it is how FormatEntryLine writes a candidate
    // without a description.
    if (description != nullptr && !description->is_null()) {
      candidate.description = d.String("description");
    }
    if (d.Field("descriptionFailure", false) != nullptr) {
      candidate.descriptionFailure = d.Name("descriptionFailure", kOpenResults);
    }
    if (d.Failed()) {
      r.Fail("in \"devices\": " + d.Error().substr(d.Error().find(": ") + 2));
      return;
    }
    list.push_back(std::move(candidate));
  }
  e.devices = std::move(list);
}

void ReadObservations(LineReader& r, const Json& seen, RecordedEntry& e) {
  if (!seen.is_array()) {
    r.Fail("\"seen\" must be a list");
    return;
  }
  for (const Json& item : seen) {
    // These checks must come before the access below: indexing an empty list is undefined, and
    // get_ref throws when the value is not a string.
    if (!item.is_array() || item.empty() || !item[0].is_string()) {
      r.Fail("each of \"seen\" must be a list that starts with \"wait\", \"read\" or \"cancel\"");
      return;
    }
    const std::string& kind = item[0].get_ref<const std::string&>();
    Observation o;
    if (kind == "wait" && item.size() == 3) {
      o.kind = Observation::Kind::kWait;
      o.timeoutMs = static_cast<std::uint32_t>(
          r.UnsignedValue(item[1], "wait limit", std::numeric_limits<std::uint32_t>::max()));
      o.wait = r.NameValue(item[2], "wait result", kWaitResults);
    } else if (kind == "read" && (item.size() == 2 || item.size() == 3)) {
      o.kind = Observation::Kind::kRead;
      o.state = r.NameValue(item[1], "read state", kStates);
      // Success and a third element must go together, so ["read", "succeeded"] and ["read",
      // "running", 0] are both refused.
      if ((o.state == CompletionState::kSucceeded) != (item.size() == 3)) {
        r.Fail("a read in \"seen\" gives its bytes exactly when it succeeded");
        return;
      }
      if (item.size() == 3) {
        o.bytes = static_cast<std::uint32_t>(
            r.UnsignedValue(item[2], "read bytes", std::numeric_limits<std::uint32_t>::max()));
      }
    } else if (kind == "cancel" && item.size() == 1) {
      o.kind = Observation::Kind::kCancel;
    } else {
      r.Fail("\"seen\" holds an unknown observation");
      return;
    }
    // The value readers report through r and return fallbacks; stopping here keeps such a fallback
    // out of the entry.
    if (r.Failed()) return;
    e.seen.push_back(o);
  }
}

void ReadSetup(LineReader& r, RecordedEntry& e) {
  const Json* setup = r.Field("setup");
  if (setup == nullptr) return;
  if (!setup->is_array() || setup->size() != 5) {
    r.Fail("\"setup\" must be [bmRequestType, bRequest, wValue, wIndex, wLength]");
    return;
  }
  // The limits are the field widths of a USB setup packet, one byte for the first two and two
  // bytes for the others, so the casts lose nothing.
  e.setup.bmRequestType =
      static_cast<std::uint8_t>(r.UnsignedValue((*setup)[0], "bmRequestType", 0xFF));
  e.setup.bRequest = static_cast<std::uint8_t>(r.UnsignedValue((*setup)[1], "bRequest", 0xFF));
  e.setup.wValue = static_cast<std::uint16_t>(r.UnsignedValue((*setup)[2], "wValue", 0xFFFF));
  e.setup.wIndex = static_cast<std::uint16_t>(r.UnsignedValue((*setup)[3], "wIndex", 0xFFFF));
  e.setup.wLength = static_cast<std::uint16_t>(r.UnsignedValue((*setup)[4], "wLength", 0xFFFF));
}

// Reads the fields that belong to e.op, which ReadEntry must have set before. Fields that an
// operation does not use are not looked at. Checks that relate one field to another run only while
// nothing has failed, since fallback values would make them misleading.
void ReadEntryFields(LineReader& r, RecordedEntry& e) {
  constexpr std::uint64_t kMaxId = std::numeric_limits<std::int32_t>::max();
  switch (e.op) {
    case RecordedOp::kList: {
      e.classId = r.String("class");
      const Json* devices = r.Field("devices");
      if (devices != nullptr) ReadDevices(r, *devices, e);
      break;
    }
    case RecordedOp::kOpen:
      e.path = r.String("path");
      e.openFailure = r.Name("result", kOpenResults);
      // A bad "result" also yields kNone and gets here, but the error about it came first and is
      // the one reported.
      if (e.openFailure == OpenFailure::kNone) e.handle = r.Handle("h");
      break;
    case RecordedOp::kPrepare:
    case RecordedOp::kFinish:
      e.handle = r.Handle("h");
      e.ok = r.Bool("ok");
      break;
    case RecordedOp::kDescriptor:
      e.handle = r.Handle("h");
      e.descriptorType = static_cast<std::uint8_t>(r.Unsigned("type", 0xFF));
      e.capacity = static_cast<std::uint32_t>(r.Unsigned("capacity", 0xFFFF));
      e.ok = r.Bool("ok");
      if (e.ok) e.reply = r.Bytes("reply", true);
      // With a capacity of 18, a reply of 18 bytes is accepted and one of 19 is refused.
      if (!r.Failed() && e.reply.size() > e.capacity)
        r.Fail("\"reply\" is longer than \"capacity\"");
      break;
    case RecordedOp::kClose:
      e.handle = r.Handle("h");
      break;
    case RecordedOp::kCreate:
      e.ok = r.Bool("ok");
      if (e.ok) r.Fail("a \"create\" line records a failed creation only");
      break;
    case RecordedOp::kControl:
      e.handle = r.Handle("h");
      e.completion = r.Unsigned("c", kMaxId);
      ReadSetup(r, e);
      e.valueAtRunTime = r.OptionalBool("anyValue");
      e.out = r.Bytes("out", false);
      e.submit = r.Name("submit", kSubmitResults);
      // Bytes that are present must fill the data stage exactly: wLength 4 takes 8 digits. An
      // empty "out" is not checked against wLength, as the writer leaves the field out when there
      // are no bytes.
      if (!r.Failed() && !e.out.empty() &&
          (IsDeviceToHost(e.setup) || e.out.size() != e.setup.wLength)) {
        r.Fail("\"out\" must hold wLength bytes of an OUT request");
      }
      break;
    case RecordedOp::kBulk:
      e.handle = r.Handle("h");
      e.completion = r.Unsigned("c", kMaxId);
      e.pipe = static_cast<std::uint8_t>(r.Unsigned("pipe", 0xFF));
      e.length = static_cast<std::uint32_t>(
          r.Unsigned("length", std::numeric_limits<std::uint32_t>::max()));
      e.sha256 = r.String("sha256");
      e.submit = r.Name("submit", kSubmitResults);
      // The 64 digits are the 32 bytes of a SHA-256 digest. FromHex only tests the digits here;
      // the entry keeps the text as it was read.
      if (!r.Failed() && (e.sha256.size() != 64 || !FromHex(e.sha256))) {
        r.Fail("\"sha256\" must be 64 hexadecimal digits");
      }
      break;
    case RecordedOp::kEnd: {
      e.completion = r.Unsigned("c", kMaxId);
      const Json* seen = r.Field("seen");
      if (seen != nullptr) ReadObservations(r, *seen, e);
      // The presence of the field is what marks the transfer as ended, so a time of 0 still
      // counts. FormatEntryLine writes it under the same condition.
      if (r.Field("doneMs", false) != nullptr) {
        e.ended = true;
        e.doneMs = r.Unsigned("doneMs", std::numeric_limits<std::uint32_t>::max());
      }
      e.in = r.Bytes("in", false);
      break;
    }
  }
}

// Settles format and version before the other fields, since their meaning depends on both.
// Whenever it returns false, parsed.error says why.
bool ReadHeader(const Json& object, ParsedRecording& parsed) {
  LineReader r(object, 1);
  // Looked up as optional so that a file of another kind gets the fuller message below instead of
  // one about a missing field.
  const Json* format = r.Field("format", false);
  if (format == nullptr || !format->is_string() ||
      format->get<std::string>() != kRecordingFormatName) {
    parsed.error = std::string("line 1: not a recording (the first line must say \"format\": \"") +
                   kRecordingFormatName + "\")";
    return false;
  }
  const std::uint64_t version = r.Unsigned("version", std::numeric_limits<std::uint32_t>::max());
  if (!r.Failed() && version != kRecordingFormatVersion) {
    parsed.error = "line 1: recording format version " + std::to_string(version) +
                   " is not known to this program (it reads version " +
                   std::to_string(kRecordingFormatVersion) + ")";
    return false;
  }
  parsed.header.version = static_cast<int>(version);
  parsed.header.program = r.String("program");
  parsed.header.programVersion = r.String("programVersion");
  const Json* command = r.Field("command");
  if (command != nullptr) {
    if (!command->is_array()) r.Fail("\"command\" must be a list of strings");
    // The conditional makes a temporary list that lives as long as the loop; for a "command" that
    // is not a list it is empty, so the loop does nothing.
    for (const Json& word : command->is_array() ? *command : Json::array()) {
      if (!word.is_string()) {
        r.Fail("\"command\" must be a list of strings");
        break;
      }
      parsed.header.command.push_back(word.get<std::string>());
    }
  }
  if (r.Failed()) parsed.error = r.Error();
  return !r.Failed();
}

// Adds the entry only after every check has passed, so parsed.entries holds complete entries and
// its size gives the next expected number.
bool ReadEntry(const Json& object, std::size_t line, ParsedRecording& parsed) {
  LineReader r(object, line);
  RecordedEntry e;
  e.number = r.Unsigned("n", std::numeric_limits<std::uint32_t>::max());
  e.dtMs = r.Unsigned("dt", std::numeric_limits<std::uint32_t>::max());
  const std::string op = r.String("op");
  if (!r.Failed()) {
    bool known = false;
    for (const OpName& entry : kOpNames) {
      if (op == entry.name) {
        e.op = entry.op;
        known = true;
      }
    }
    if (!known) r.Fail("unknown \"op\" \"" + op + "\"");
  }
  // Numbers run without gaps: after two entries the next must be 3. This reveals a line that was
  // repeated, swapped or removed from the middle.
  if (!r.Failed() && e.number != parsed.entries.size() + 1) {
    r.Fail("\"n\" is " + std::to_string(e.number) + ", expected " +
           std::to_string(parsed.entries.size() + 1));
  }
  if (!r.Failed()) ReadEntryFields(r, e);
  if (r.Failed()) {
    parsed.error = r.Error();
    return false;
  }
  parsed.entries.push_back(std::move(e));
  return true;
}

}  // namespace

std::string FormatClassId(const InterfaceClassId& cls) {
  // The usual text has 38 characters, 32 digits with four dashes and two braces, and fits with its
  // terminating NUL.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(cls.data1), cls.data2, cls.data3, cls.data4[0], cls.data4[1],
                cls.data4[2], cls.data4[3], cls.data4[4], cls.data4[5], cls.data4[6], cls.data4[7]);
  return text;
}

// The returned text has no line end, and neither has that of FormatEntryLine; ParseRecording needs
// one between lines.
std::string FormatHeaderLine(const RecordingHeader& header) {
  OrderedJson line;
  line["format"] = kRecordingFormatName;
  line["version"] = header.version;
  line["program"] = header.program;
  line["programVersion"] = header.programVersion;
  line["command"] = header.command;
  return Dump(line);
}

std::string FormatEntryLine(const RecordedEntry& e) {
  OrderedJson line;
  line["n"] = e.number;
  line["dt"] = e.dtMs;
  // An ordered_json keeps the order of insertion, so the number and time come first, then the
  // request, then the outcome added below.
  line.update(RequestFields(e));
  switch (e.op) {
    case RecordedOp::kList:
      // Null says that there was no list at all, while [] is a list without devices; ReadDevices
      // keeps the two apart.
      if (!e.devices) {
        line["devices"] = nullptr;
        break;
      }
      line["devices"] = OrderedJson::array();
      for (const DeviceCandidate& c : *e.devices) {
        OrderedJson device;
        device["path"] = c.path;
        device["description"] = c.description ? OrderedJson(*c.description) : OrderedJson(nullptr);
        if (c.descriptionFailure != OpenFailure::kNone) {
          device["descriptionFailure"] = NameOf(kOpenResults, c.descriptionFailure);
        }
        line["devices"].push_back(std::move(device));
      }
      break;
    case RecordedOp::kOpen:
      line["result"] = NameOf(kOpenResults, e.openFailure);
      // The handle belongs to the outcome here, not to the request, and the reader asks for it
      // only after a successful open.
      if (e.openFailure == OpenFailure::kNone) line["h"] = e.handle;
      break;
    case RecordedOp::kPrepare:
    case RecordedOp::kFinish:
    case RecordedOp::kCreate:
      line["ok"] = e.ok;
      break;
    case RecordedOp::kDescriptor:
      line["ok"] = e.ok;
      if (e.ok) line["reply"] = ToHex(e.reply);
      break;
    case RecordedOp::kClose:
      break;
    case RecordedOp::kControl:
    case RecordedOp::kBulk:
      line["submit"] = NameOf(kSubmitResults, e.submit);
      break;
    case RecordedOp::kEnd:
      line["seen"] = OrderedJson::array();
      for (const Observation& o : e.seen) line["seen"].push_back(ObservationJson(o));
      if (e.ended) line["doneMs"] = e.doneMs;
      if (!e.in.empty()) line["in"] = ToHex(e.in);
      break;
  }
  return Dump(line);
}

// Leaves out the number, the time and the outcome, so entries whose request fields agree give the
// same text wherever they stand in a recording.
std::string DescribeRequest(const RecordedEntry& entry) {
  return Dump(RequestFields(entry));
}

// The first line must be the header and each later one an entry; a blank line is an error, but a
// line end after the last entry starts no new line. Entries read before a bad line stay in the
// result, so test ok before using them.
ParsedRecording ParseRecording(std::string_view text) {
  ParsedRecording parsed;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  bool headerRead = false;
  while (start < text.size()) {
    ++lineNumber;
    const std::size_t end = text.find('\n', start);
    const bool terminated = end != std::string_view::npos;
    std::string_view line = text.substr(start, (terminated ? end : text.size()) - start);
    start = terminated ? end + 1 : text.size();
    // Checked before the JSON parser sees the line, so an overlong one costs no parsing. A
    // trailing carriage return still counts towards the limit.
    if (line.size() > kMaxRecordingLineBytes) {
      parsed.error = "line " + std::to_string(lineNumber) + ": longer than " +
                     std::to_string(kMaxRecordingLineBytes) + " bytes";
      return parsed;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const Json object = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded() || !object.is_object()) {
      // A recording that stopped in the middle of a write ends in a piece without a line end that
      // does not parse. That piece is dropped and the entries before it stand. A damaged header
      // gets no such treatment, and a last line that parses is read even without its line end.
      if (!terminated && headerRead) {
        parsed.droppedUnfinishedLine = true;
        break;
      }
      parsed.error = "line " + std::to_string(lineNumber) + ": not a JSON object";
      return parsed;
    }
    if (!headerRead) {
      if (!ReadHeader(object, parsed)) return parsed;
      headerRead = true;
      continue;
    }
    if (!ReadEntry(object, lineNumber, parsed)) return parsed;
  }
  if (!headerRead) {
    parsed.error = "the recording is empty";
    return parsed;
  }
  parsed.ok = true;
  return parsed;
}

// Checks kind and size before taking the file into memory, then leaves the content to
// ParseRecording. Errors found here name neither the path nor a line.
ParsedRecording ReadRecordingFile(const std::string& path) {
  ParsedRecording failed;
  // Only a stored file: opening a named pipe would wait for a writer for ever,
  // and a folder has no size to speak of.
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
  if (type == std::filesystem::file_type::directory) {
    failed.error = "is a folder, not a recording";
    return failed;
  }
  // A missing file, or one whose status could not be read, passes on to the open below, which can
  // supply the system's reason.
  if (type != std::filesystem::file_type::regular &&
      type != std::filesystem::file_type::not_found && !ec) {
    failed.error = "is not a regular file (a device, FIFO or socket)";
    return failed;
  }
  // Cleared so that a value left by an earlier call is not reported as the reason.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // The system's reason, as for a run log: no such file, permission denied.
    const int why = errno;
    failed.error = "cannot be read";
    if (why != 0) failed.error += ": " + std::generic_category().message(why);
    return failed;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg gives -1 on failure. Both tests must precede the allocation below, which takes the size
  // as it stands.
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxRecordingFileBytes) {
    failed.error = size < 0 ? "cannot be read"
                            : "larger than " + std::to_string(kMaxRecordingFileBytes) + " bytes";
    return failed;
  }
  in.seekg(0, std::ios::beg);
  std::string text(static_cast<std::size_t>(size), '\0');
  // Fails when fewer bytes arrive than were measured, as when the file shrinks meanwhile, so the
  // zero bytes that fill the text are never parsed as content.
  if (!in.read(text.data(), size)) {
    failed.error = "cannot be read";
    return failed;
  }
  return ParseRecording(text);
}
