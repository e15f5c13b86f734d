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

// A text from a file or the user (a path, an option's value, a key's or a
// package's words) as a message shows it: as it was typed when every byte is
// printable ASCII (Windows paths are full of backslashes), escaped as a device
// text otherwise. Valid and invalid UTF-8 alike show as \xNN bytes, on every
// front end the same, so no byte of such a text reaches a terminal raw.
std::string ShownText(std::string_view raw);
