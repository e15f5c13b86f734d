#pragma once

#include <exception>
#include <functional>
#include <string>

// The message an exception carries; empty when it carries none.
std::string MessageOf(std::exception_ptr error);

// Runs the program's steps. An exception that leaves them is shown through
// showException: its message, or an empty one when it carries none. Returns 0 in
// every case.
int RunGuarded(const std::function<void()>& steps,
               const std::function<void(const std::string& message)>& showException);
