#pragma once

#include <string>

#include "app/common/Guarded.h"

// Writes text where the user who started the program sees it: to standard output
// (or error) when the program has one, else to the console of the program that
// started it, else in a message box.
void TellUser(const std::string& text, bool isError);

// The program: the command line, the common controls, the device choice, the main
// window and its message loop until the window is gone. 0, or 2 for options
// that cannot be used or a recording that cannot be made or read (the window
// never opens), or 1 when a replay differed from its recording.
int RunWindowProgram(int argc, char** argv);
