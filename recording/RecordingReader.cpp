/*
 * Parses a recording back into a header and a list of entries, and refuses it at the first line
 * that breaks a rule. ReadRecordingFile checks the path and size and loads the text;
 * ParseRecording splits it into lines, gives the first to ReadHeader and the rest to ReadEntry,
 * which picks the fields by operation in ReadEntryFields. Every line gets its own
 * RecordingLineReader, whose first problem becomes the error of the result. A caller must look at
 * ok, because entries read before a bad line stay in the result.
 */
#include "recording/RecordingReader.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "recording/Hex.h"
#include "recording/RecordingLineReader.h"
#include "recording/RecordingNames.h"

namespace {

using Json = nlohmann::json;

void ReadDevices(RecordingLineReader& r, const Json& devices, RecordedEntry& e) {
  // Null leaves e.devices without a value, which stands for a listing that failed. An empty list
  // is a different answer: the listing worked and found nothing.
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
    // The nested reader has no line number of its own, so it gets 0; its prefix is cut off again
    // below.
    RecordingLineReader d(item, 0);
    DeviceCandidate candidate;
    candidate.path = d.String("path");
    // The field must be present but may be null. The null test comes before String, which would
    // refuse it.
    const Json* description = d.Field("description");
    if (description != nullptr && !description->is_null()) {
      candidate.description = d.String("description");
    }
    if (d.Field("descriptionFailure", false) != nullptr) {
      candidate.descriptionFailure = d.Name("descriptionFailure", kOpenResultNames);
    }
    if (d.Failed()) {
      r.Fail("in \"devices\": " + d.Error().substr(d.Error().find(": ") + 2));
      return;
    }
    list.push_back(std::move(candidate));
  }
  // Stored only after all items have passed, so a bad device does not leave half a list in the
  // entry.
  e.devices = std::move(list);
}

void ReadObservations(RecordingLineReader& r, const Json& seen, RecordedEntry& e) {
  if (!seen.is_array()) {
    r.Fail("\"seen\" must be a list");
    return;
  }
  for (const Json& item : seen) {
    // The order matters: item[0] may be looked at only once the item is known to be a list with
    // something in it.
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
      o.wait = r.NameValue(item[2], "wait result", kWaitResultNames);
    } else if (kind == "read" && (item.size() == 2 || item.size() == 3)) {
      o.kind = Observation::Kind::kRead;
      o.state = r.NameValue(item[1], "read state", kCompletionStateNames);
      // Both sides are true or both false in a valid read: ["read", "succeeded", 8] and ["read",
      // "running"] pass, while ["read", "succeeded"] and ["read", "failed", 8] do not. An unknown
      // state has already failed in NameValue, and that first message is the one kept.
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
    if (r.Failed()) return;
    e.seen.push_back(o);
  }
}

void ReadSetup(RecordingLineReader& r, RecordedEntry& e) {
  const Json* setup = r.Field("setup");
  if (setup == nullptr) return;
  if (!setup->is_array() || setup->size() != 5) {
    r.Fail("\"setup\" must be [bmRequestType, bRequest, wValue, wIndex, wLength]");
    return;
  }
  // Each limit matches the width of its field, so the casts cut nothing off; a number out of range
  // has become 0 and failed the line.
  e.setup.bmRequestType =
      static_cast<std::uint8_t>(r.UnsignedValue((*setup)[0], "bmRequestType", 0xFF));
  e.setup.bRequest = static_cast<std::uint8_t>(r.UnsignedValue((*setup)[1], "bRequest", 0xFF));
  e.setup.wValue = static_cast<std::uint16_t>(r.UnsignedValue((*setup)[2], "wValue", 0xFFFF));
  e.setup.wIndex = static_cast<std::uint16_t>(r.UnsignedValue((*setup)[3], "wIndex", 0xFFFF));
  e.setup.wLength = static_cast<std::uint16_t>(r.UnsignedValue((*setup)[4], "wLength", 0xFFFF));
}

// Reading goes on after a failed field, since the getters then give zero values and the first
// problem is kept. Checks that compare two fields ask Failed() first, so that they do not judge
// such values. The caller discards the entry if anything failed.
void ReadEntryFields(RecordingLineReader& r, RecordedEntry& e) {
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
      e.openFailure = r.Name("result", kOpenResultNames);
      // A handle number exists only for an open that worked, so "h" is not asked for otherwise.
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
      // The reply is required after a success and not looked at after a failure, where it stays
      // empty and passes the length check below.
      if (e.ok) e.reply = r.Bytes("reply", true);
      if (!r.Failed() && e.reply.size() > e.capacity)
        r.Fail("\"reply\" is longer than \"capacity\"");
      break;
    case RecordedOp::kClose:
      e.handle = r.Handle("h");
      break;
    case RecordedOp::kCreate:
      e.ok = r.Bool("ok");
      // A creation that worked has no line of its own, so "ok": true here cannot come from the
      // recorder.
      if (e.ok) r.Fail("a \"create\" line records a failed creation only");
      break;
    case RecordedOp::kControl:
      e.handle = r.Handle("h");
      e.completion = r.Unsigned("c", kMaxId);
      ReadSetup(r, e);
      e.valueAtRunTime = r.OptionalBool("anyValue");
      e.out = r.Bytes("out", false);
      e.submit = r.Name("submit", kSubmitResultNames);
      // A missing "out" passes whatever wLength says. When present it must match exactly: wLength
      // 4 needs four bytes, which is eight hexadecimal digits.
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
      e.submit = r.Name("submit", kSubmitResultNames);
      // The length is tested apart from the digits, because FromHex alone would also accept a
      // shorter string of valid pairs; 64 digits are the 32 bytes of a SHA-256.
      if (!r.Failed() && (e.sha256.size() != 64 || !FromHex(e.sha256))) {
        r.Fail("\"sha256\" must be 64 hexadecimal digits");
      }
      break;
    case RecordedOp::kEnd: {
      e.completion = r.Unsigned("c", kMaxId);
      const Json* seen = r.Field("seen");
      if (seen != nullptr) ReadObservations(r, *seen, e);
      // The presence of the field carries the meaning: a transfer never seen to end has no
      // "doneMs", while 0 is a valid time for one that ended within the same millisecond.
      if (r.Field("doneMs", false) != nullptr) {
        e.ended = true;
        e.doneMs = r.Unsigned("doneMs", std::numeric_limits<std::uint32_t>::max());
      }
      e.in = r.Bytes("in", false);
      break;
    }
  }
}

bool ReadHeader(const Json& object, ParsedRecording& parsed) {
  RecordingLineReader r(object, 1);
  // Read as optional so that a foreign JSON file gets the plainer message below instead of one
  // about a missing field.
  const Json* format = r.Field("format", false);
  if (format == nullptr || !format->is_string() ||
      format->get<std::string>() != kRecordingFormatName) {
    parsed.error = std::string("line 1: not a recording (the first line must say \"format\": \"") +
                   kRecordingFormatName + "\")";
    return false;
  }
  const std::uint64_t version = r.Unsigned("version", std::numeric_limits<std::uint32_t>::max());
  // Compared before the other fields are read, so a recording of another version is reported as
  // such and not for a field it may lack.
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
    // For a value that is not a list the loop runs over an empty array, so it does nothing and the
    // failure noted above stands.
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

bool ReadEntry(const Json& object, std::size_t line, ParsedRecording& parsed) {
  RecordingLineReader r(object, line);
  RecordedEntry e;
  e.number = r.Unsigned("n", std::numeric_limits<std::uint32_t>::max());
  e.dtMs = r.Unsigned("dt", std::numeric_limits<std::uint32_t>::max());
  const std::string op = r.String("op");
  if (!r.Failed()) {
    const std::optional<RecordedOp> known = ValueOf(kRecordedOpNames, op);
    if (known) {
      e.op = *known;
    } else {
      r.Fail("unknown \"op\" \"" + op + "\"");
    }
  }
  // Entries count from 1 without gaps: with two entries stored, the next must say 3. A line
  // removed, repeated or moved is noticed here.
  if (!r.Failed() && e.number != parsed.entries.size() + 1) {
    r.Fail("\"n\" is " + std::to_string(e.number) + ", expected " +
           std::to_string(parsed.entries.size() + 1));
  }
  // The operation decides which fields to expect, so they are read only once it is known.
  if (!r.Failed()) ReadEntryFields(r, e);
  if (r.Failed()) {
    parsed.error = r.Error();
    return false;
  }
  parsed.entries.push_back(std::move(e));
  return true;
}

}  // namespace

ParsedRecording ParseRecording(std::string_view text) {
  ParsedRecording parsed;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  bool headerRead = false;
  // An empty line is not skipped: it fails to parse as an object, so entry n is found on line n +
  // 1, after the header.
  while (start < text.size()) {
    ++lineNumber;
    const std::size_t end = text.find('\n', start);
    const bool terminated = end != std::string_view::npos;
    std::string_view line = text.substr(start, (terminated ? end : text.size()) - start);
    start = terminated ? end + 1 : text.size();
    // Tested before parsing, so an overlong line costs no parser work or memory. A trailing
    // carriage return counts towards the length.
    if (line.size() > kMaxRecordingLineBytes) {
      parsed.error = "line " + std::to_string(lineNumber) + ": longer than " +
                     std::to_string(kMaxRecordingLineBytes) + " bytes";
      return parsed;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // With exceptions off, bad JSON comes back as a discarded value, which the next test handles
    // together with arrays and bare numbers.
    const Json object = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded() || !object.is_object()) {
      // A session that broke off in the middle of a write leaves a last line without its newline.
      // Such a line is dropped and the entries before it still count. The same damage in a
      // terminated line or in the header is an error, and a last line that lacks just the newline
      // but parses is read as usual.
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
  // Reached without a header only when the text has no bytes at all, since any first line either
  // sets headerRead or returns an error.
  if (!headerRead) {
    parsed.error = "the recording is empty";
    return parsed;
  }
  parsed.ok = true;
  return parsed;
}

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
  // A missing path, or one whose status cannot be read, goes on to the open, which supplies the
  // system's reason.
  if (type != std::filesystem::file_type::regular &&
      type != std::filesystem::file_type::not_found && !ec) {
    failed.error = "is not a regular file (a device, FIFO or socket)";
    return failed;
  }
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
  // tellg gives -1 on failure, so the sign is tested before the cast to unsigned. The limit is
  // applied before the buffer for the whole file is allocated.
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxRecordingFileBytes) {
    failed.error = size < 0 ? "cannot be read"
                            : "larger than " + std::to_string(kMaxRecordingFileBytes) + " bytes";
    return failed;
  }
  in.seekg(0, std::ios::beg);
  std::string text(static_cast<std::size_t>(size), '\0');
  // A file that became shorter since its size was taken gives a short read, which sets the
  // stream's fail state and is refused.
  if (!in.read(text.data(), size)) {
    failed.error = "cannot be read";
    return failed;
  }
  return ParseRecording(text);
}
