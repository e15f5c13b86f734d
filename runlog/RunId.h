#pragma once

#include <string>

// A new run's id: a random (version 4) UUID in its usual text form
// ("1b4e28ba-2fa1-41d2-883f-0016d3cca427"), unique across the stations of a
// line without any of them asking another: the journal and the line's
// database tell records apart by it.
std::string NewRunId();

// Whether text is a UUID in that form (lower-case hexadecimal digits).
bool IsRunId(const std::string& text);
