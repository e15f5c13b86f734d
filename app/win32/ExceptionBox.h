#pragma once

#include <exception>
#include <string>

// The message an exception carries; empty when it carries none.
std::string MessageOf(std::exception_ptr error);

// The exception box: a modal message box with the message.
void ShowExceptionBox(const std::string& message);
