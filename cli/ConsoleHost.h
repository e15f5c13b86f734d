#pragma once

#include <cstdio>

// The few console services that differ between POSIX and Windows; one
// realisation per platform (cli/posix, cli/win32).

// True when the stream is a terminal (a progress bar is drawn only there).
bool IsTerminal(std::FILE* stream);

// Catches Ctrl-C for the rest of the process: the handler only notes the press,
// and the process is not ended by it.
void InstallInterruptHandler();

// True when Ctrl-C was pressed since the last call that returned true.
bool TakeInterrupt();
