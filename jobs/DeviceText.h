#pragma once

#include <string>
#include <string_view>

// A text from the device as the log shows it. The device is not trusted: a raw
// control byte would reach the terminal or the log (clearing the screen,
// retitling the terminal, starting a forged log line). Printable ASCII stays as
// it is; every other byte (below 0x20, 0x7F, 0x80 to 0xFF) shows as \xNN with
// two lower-case hex digits, and the backslash itself as \\, so every shown text
// reads back to exactly the device's bytes.
std::string EscapedDeviceText(std::string_view raw);
