/*
 * Turns recorded values into JSON text, one line for each header or entry. RequestFields builds
 * the part that says what was asked; FormatEntryLine puts the number and time gap before it and
 * the outcome after it, while DescribeRequest dumps it alone, so a reported difference reads like
 * the recording. The ordered JSON type keeps keys as they were inserted, so the order of the
 * assignments is the order in the line.
 */
#include "recording/RecordingWriter.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "recording/Hex.h"
#include "recording/RecordingNames.h"

namespace {

using OrderedJson = nlohmann::ordered_json;

// Device texts need not be UTF-8; a recording must still be written.
std::string Dump(const OrderedJson& value) {
  // An indent of -1 keeps the value on one line. The replace handler writes U+FFFD for invalid
  // UTF-8; the default strict handler would throw instead.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Packs the five SETUP fields in packet order as plain decimal numbers: 0x80, 6, 0x0100, 0, 18
// becomes [128,6,256,0,18].
OrderedJson SetupArray(const SetupPacket& setup) {
  return OrderedJson::array(
      {setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength});
}

// The fields that say what was asked, shared by the line writer and the
// difference report.
OrderedJson RequestFields(const RecordedEntry& e) {
  // The player matches requests by comparing the dumped text of these fields, so a field added
  // here becomes one that must be equal on replay.
  OrderedJson line;
  line["op"] = NameOf(kRecordedOpNames, e.op);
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
      // Written only when true, so a line without it asks for the exact wValue.
      if (e.valueAtRunTime) line["anyValue"] = true;
      // Data read from the device is an outcome, not part of the request; it goes into the end
      // line as "in".
      if (!IsDeviceToHost(e.setup) && !e.out.empty()) line["out"] = ToHex(e.out);
      break;
    case RecordedOp::kBulk:
      line["h"] = e.handle;
      line["c"] = e.completion;
      line["pipe"] = e.pipe;
      line["length"] = e.length;
      // Length and hash stand for the payload, which keeps the line short however much was sent.
      line["sha256"] = e.sha256;
      break;
    case RecordedOp::kEnd:
      line["c"] = e.completion;
      break;
  }
  return line;
}

OrderedJson ObservationJson(const Observation& o) {
  switch (o.kind) {
    case Observation::Kind::kWait:
      return OrderedJson::array({"wait", o.timeoutMs, NameOf(kWaitResultNames, o.wait)});
    case Observation::Kind::kRead:
      if (o.state == CompletionState::kSucceeded) {
        return OrderedJson::array({"read", NameOf(kCompletionStateNames, o.state), o.bytes});
      }
      return OrderedJson::array({"read", NameOf(kCompletionStateNames, o.state)});
    case Observation::Kind::kCancel:
      return OrderedJson::array({"cancel"});
  }
  return OrderedJson::array();
}

}  // namespace

std::string FormatClassId(const InterfaceClassId& cls) {
  // The text takes 38 characters and its terminator, so 40 is enough.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(cls.data1), cls.data2, cls.data3, cls.data4[0], cls.data4[1],
                cls.data4[2], cls.data4[3], cls.data4[4], cls.data4[5], cls.data4[6], cls.data4[7]);
  return text;
}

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
  line.update(RequestFields(e));
  switch (e.op) {
    case RecordedOp::kList:
      if (!e.devices) {
        // Null keeps a listing that gave no result apart from one that found no devices, which is
        // written as [].
        line["devices"] = nullptr;
        break;
      }
      line["devices"] = OrderedJson::array();
      for (const DeviceCandidate& c : *e.devices) {
        OrderedJson device;
        device["path"] = c.path;
        device["description"] = c.description ? OrderedJson(*c.description) : OrderedJson(nullptr);
        if (c.descriptionFailure != OpenFailure::kNone) {
          device["descriptionFailure"] = NameOf(kOpenResultNames, c.descriptionFailure);
        }
        line["devices"].push_back(std::move(device));
      }
      break;
    case RecordedOp::kOpen:
      line["result"] = NameOf(kOpenResultNames, e.openFailure);
      // Here the handle is an outcome, present only when the open succeeded; later requests name
      // it in their own "h".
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
      // Only the submission's result is known here. How the transfer went on is in the end line
      // with the same "c".
      line["submit"] = NameOf(kSubmitResultNames, e.submit);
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

std::string DescribeRequest(const RecordedEntry& entry) {
  return Dump(RequestFields(entry));
}
