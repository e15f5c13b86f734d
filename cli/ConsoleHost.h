#pragma once

#include <cstdio>

// The few console services that differ between POSIX and Windows; one
// realisation per platform (cli/posix, cli/win32).

// True when the stream is a terminal (a progress bar is drawn only there).
bool IsTerminal(std::FILE* stream);

// Columns of the terminal the stream writes to; 0 when it is no terminal or
// the width cannot be had. Asked afresh each time: the window may be resized.
int TerminalColumns(std::FILE* stream);
// Its rows (the visible window's height), the same way.
int TerminalRows(std::FILE* stream);

// True when both streams write to the same file or pipe (as with 2>&1).
bool SameDestination(std::FILE* a, std::FILE* b);

// Catches Ctrl-C for the rest of the process: the handler only notes the press,
// and the process is not ended by it.
void InstallInterruptHandler();

// A reader that goes away (a pager closed, "| head") must not end the process
// in the middle of an update, between a block and its address, with the
// device left unrestarted: later writes to the stream just fail.
void KeepRunningWithoutReader();

// True when Ctrl-C was pressed since the last call that returned true.
bool TakeInterrupt();
