#pragma once

#include <string>
#include <string_view>

#include "recording/RecordingFormat.h"

// Reads a whole recording back into its values (what --replay plays), checking
// every field of every line against docs/recording-format.md.

// Reads a whole recording. Never throws; anything malformed gives !ok and the
// first problem with its line number.
ParsedRecording ParseRecording(std::string_view text);

// Reads the file and parses it; a file that cannot be read or is too large
// gives !ok with the reason.
ParsedRecording ReadRecordingFile(const std::string& path);
