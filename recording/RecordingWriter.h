#pragma once

#include <string>

#include "recording/RecordingFormat.h"

// Writes a recording's values as its lines (docs/recording-format.md): what the
// recorder appends, and what the player shows of a difference.

// The header line and entry lines, without the line end.
std::string FormatHeaderLine(const RecordingHeader& header);
std::string FormatEntryLine(const RecordedEntry& entry);

// The request part of an entry (what the caller sent, no outcome), as the
// player names a difference.
std::string DescribeRequest(const RecordedEntry& entry);

// The interface class identifier as "{58D07210-27C1-11DD-BD0B-0800200C9A66}".
std::string FormatClassId(const InterfaceClassId& cls);
