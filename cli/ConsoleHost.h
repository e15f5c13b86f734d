#pragma once

#include <cstdio>

// The few console services that differ between POSIX and Windows; one
// realisation per platform (cli/posix, cli/win32).

// True when the stream is a terminal (a progress bar is drawn only there).
bool IsTerminal(std::FILE* stream);

// True when both streams write to the same file or pipe (as with 2>&1).
bool SameDestination(std::FILE* a, std::FILE* b);

// Catches Ctrl-C for the rest of the process: the handler only notes the press,
// and the process is not ended by it.
void InstallInterruptHandler();

// True when Ctrl-C was pressed since the last call that returned true.
bool TakeInterrupt();
