#pragma once

#include <functional>
#include <string>

#include "app/common/Guarded.h"

// The exception box: a modal message box with the message.
void ShowExceptionBox(const std::string& message);

struct WindowOptions;

// The box that says why the program cannot start: a modal message box.
void ShowStartupErrorBox(const std::string& message);

// The program: the application object, the device choice, the main window and the
// message loop until the application terminates. Options that cannot be used,
// or a recording that cannot be made or read, are shown through showError and
// the window never opens: 2 then. Otherwise 0, or 1 when a replay differed
// from its recording (named on standard error).
int RunProgram(int& argc, char** argv, const WindowOptions& options,
               const std::function<void(const std::string& message)>& showError);
