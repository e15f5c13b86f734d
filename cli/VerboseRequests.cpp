/*
 * Forwards each call to the wrapped platform first, then writes what came of it, and hands the
 * result back unchanged. Calls that finish at once are written at once. An accepted transfer is
 * described in Submit and kept under its completion token until ReadCompletion or CancelAndWait
 * takes it out and writes the outcome. The mutex guards that map only; lines are written after it
 * has been released.
 */
#include "cli/VerboseRequests.h"

#include <cstdio>

namespace {

// Inherits the call operators of all the lambdas given, so that std::visit picks one by the type
// held. An alternative that no lambda accepts fails to compile, so a new request type cannot go
// undescribed.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Deduces the lambda types from the braces, since a lambda's type has no name to write out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// digits is a minimum width filled with zeros, not a limit: Hex(0x5, 4) gives "0x0005", and
// Hex(0x123, 2) gives "0x123" uncut.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

const char* FailureText(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::kNone:
      return "ok";
    case OpenFailure::kAbsent:
      return "absent";
    case OpenFailure::kAccessDenied:
      return "access denied";
    case OpenFailure::kBusy:
      return "busy";
    case OpenFailure::kOther:
      break;
  }
  return "failed";
}

}  // namespace

std::string DescribeRequest(const OpenTimeRequest& request) {
  return std::visit(Overloaded{
                        [](const OpenPrepareRequest&) { return std::string("open-prepare"); },
                        [](const GetDescriptorRequest& r) {
                          // n is the size of the reply buffer that the request carries.
                          return "get-descriptor type " + std::to_string(r.type) +
                                 " n=" + std::to_string(r.reply.size());
                        },
                        [](const OpenFinishRequest&) { return std::string("open-finish"); },
                    },
                    request);
}

std::string DescribeRequest(const TransferRequest& request) {
  return std::visit(Overloaded{
                        [](const ControlRequest& r) {
                          // Starts from a std::string because two string literals cannot be joined
                          // with +. An OUT request 0x50 with value 0x1234 and the rest zero reads
                          // "control OUT 0x50 wValue=0x1234 wIndex=0x0000 wLength=0".
                          return std::string("control ") +
                                 (IsDeviceToHost(r.setup) ? "IN " : "OUT ") +
                                 Hex(r.setup.bRequest, 2) + " wValue=" + Hex(r.setup.wValue, 4) +
                                 " wIndex=" + Hex(r.setup.wIndex, 4) +
                                 " wLength=" + std::to_string(r.setup.wLength);
                        },
                        [](const BulkOutRequest& r) {
                          return "bulk OUT pipe " + std::to_string(r.pipe) +
                                 " n=" + std::to_string(r.data.size());
                        },
                    },
                    request);
}

void RequestLog::Line(const std::string& text) {
  // One write per line, so that lines of the request log never mix.
  const std::string line = "usb: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
  // Flushed per line, so that the log is current even when the stream is buffered and the program
  // stops abruptly.
  std::fflush(out_);
}

// Finds and removes the description under one lock, so an outcome is written once even if two
// callers ask for the same token. An empty result means that nothing was pending.
std::string RequestLog::TakePending(CompletionToken completion) {
  std::lock_guard lock(mutex_);
  const auto it = pending_.find(completion);
  if (it == pending_.end()) return {};
  std::string text = std::move(it->second);
  pending_.erase(it);
  return text;
}

std::optional<std::vector<DeviceCandidate>> RequestLog::ListCandidates(
    const InterfaceClassId& cls) {
  const std::optional<std::vector<DeviceCandidate>> list = Inner().ListCandidates(cls);
  // No list at all is kept apart from an empty list, which is written as "0 device(s)".
  if (!list) {
    Line("list -> no list");
    return list;
  }
  Line("list -> " + std::to_string(list->size()) + " device(s)");
  for (const DeviceCandidate& c : *list) {
    // A candidate without path or description that was denied access reads: (no path) "?" (access
    // denied). The reason in brackets appears only when reading the description failed.
    Line("  " + (c.path.empty() ? std::string("(no path)") : c.path) + " \"" +
         c.description.value_or("?") + "\"" +
         (c.descriptionFailure == OpenFailure::kNone
              ? std::string()
              : std::string(" (") + FailureText(c.descriptionFailure) + ")"));
  }
  return list;
}

OpenResult RequestLog::OpenPath(const std::string& path) {
  const OpenResult opened = Inner().OpenPath(path);
  Line("open " + path + " -> " + FailureText(opened.failure));
  return opened;
}

bool RequestLog::SendRequest(DeviceHandle handle, const OpenTimeRequest& request) {
  const bool ok = Inner().SendRequest(handle, request);
  Line(DescribeRequest(request) + " -> " + (ok ? "ok" : "failed"));
  return ok;
}

void RequestLog::Close(DeviceHandle handle) {
  Inner().Close(handle);
  Line("close");
}

SubmitResult RequestLog::Submit(DeviceHandle handle, CompletionToken completion,
                                const TransferRequest& request) {
  const SubmitResult result = Inner().Submit(handle, completion, request);
  // A refused transfer has no completion to wait for, so its line is written now and nothing is
  // kept.
  if (result == SubmitResult::kRefused) {
    Line(DescribeRequest(request) + " -> refused");
  } else {
    std::lock_guard lock(mutex_);
    // Assignment replaces an older entry, so a token used again stands for its newest request.
    pending_[completion] = DescribeRequest(request);
  }
  return result;
}

CompletionState RequestLog::ReadCompletion(DeviceHandle handle, CompletionToken completion,
                                           std::uint32_t* bytes) {
  // Counted in a local because the caller may pass null for bytes while the line still needs the
  // number.
  std::uint32_t moved = 0;
  const CompletionState state = Inner().ReadCompletion(handle, completion, &moved);
  if (bytes != nullptr) *bytes = moved;
  // A running transfer keeps its entry for the next poll. Once the outcome has been written, a
  // further read finds no entry and writes nothing.
  if (state != CompletionState::kRunning) {
    const std::string request = TakePending(completion);
    if (!request.empty()) {
      Line(request + " -> " +
           (state == CompletionState::kSucceeded ? "ok, " + std::to_string(moved) + " bytes"
                                                 : std::string("failed")));
    }
  }
  return state;
}

void RequestLog::CancelAndWait(DeviceHandle handle, CompletionToken completion) {
  Inner().CancelAndWait(handle, completion);
  // Taken only after the inner call has returned. If ReadCompletion already wrote the outcome, the
  // text is empty and no second line follows.
  const std::string request = TakePending(completion);
  if (!request.empty()) Line(request + " -> cancelled");
}
