#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "recording/RecordingFormat.h"

// The words a recording line uses for the seam's values, one table each, so the
// writer and the reader cannot disagree (docs/recording-format.md lists them).

template <typename Enum>
struct RecordingName {
  Enum value;
  const char* name;
};

inline constexpr RecordingName<RecordedOp> kRecordedOpNames[] = {
    {RecordedOp::kList, "list"},       {RecordedOp::kOpen, "open"},
    {RecordedOp::kPrepare, "prepare"}, {RecordedOp::kDescriptor, "descriptor"},
    {RecordedOp::kFinish, "finish"},   {RecordedOp::kClose, "close"},
    {RecordedOp::kCreate, "create"},   {RecordedOp::kControl, "control"},
    {RecordedOp::kBulk, "bulk"},       {RecordedOp::kEnd, "end"},
};
inline constexpr RecordingName<OpenFailure> kOpenResultNames[] = {
    {OpenFailure::kNone, "opened"},
    {OpenFailure::kAbsent, "absent"},
    {OpenFailure::kAccessDenied, "access-denied"},
    {OpenFailure::kBusy, "busy"},
    {OpenFailure::kOther, "other"},
};
inline constexpr RecordingName<SubmitResult> kSubmitResultNames[] = {
    {SubmitResult::kPending, "pending"},
    {SubmitResult::kCompletedAtOnce, "at-once"},
    {SubmitResult::kRefused, "refused"},
};
inline constexpr RecordingName<WaitResult> kWaitResultNames[] = {
    {WaitResult::kSignalled, "signalled"},
    {WaitResult::kTimedOut, "timed-out"},
    {WaitResult::kFailed, "failed"},
};
inline constexpr RecordingName<CompletionState> kCompletionStateNames[] = {
    {CompletionState::kSucceeded, "succeeded"},
    {CompletionState::kRunning, "running"},
    {CompletionState::kFailed, "failed"},
};

// The value's word; "?" for a value the table lacks.
template <typename Enum, std::size_t N>
const char* NameOf(const RecordingName<Enum> (&table)[N], Enum value) {
  for (const auto& entry : table) {
    if (entry.value == value) return entry.name;
  }
  return "?";
}

// The word's value; nullopt for a word the table lacks.
template <typename Enum, std::size_t N>
std::optional<Enum> ValueOf(const RecordingName<Enum> (&table)[N], std::string_view name) {
  for (const auto& entry : table) {
    if (name == entry.name) return entry.value;
  }
  return std::nullopt;
}
