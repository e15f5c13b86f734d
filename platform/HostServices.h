#pragma once

#include <cstdint>
#include <string>

// Small process services that differ between Windows and POSIX. Each has one
// realisation per platform, chosen at build time (platform/posix, platform/win32).

// Writes text to the debugger output: OutputDebugStringA on Windows; one line on
// standard error elsewhere.
void WriteDebuggerOutput(const char* text);

// Copies the current working folder, zero-terminated, into buffer (size bytes).
// Returns false when it does not fit or cannot be had; buffer then holds "".
bool GetCurrentFolder(char* buffer, std::uint32_t size);

// The folder separator appended to the working folder: "\\" on Windows, "/" elsewhere.
const char* FolderSeparator();

// The running process's id (it tells apart the records of processes that share a log).
std::uint32_t CurrentProcessId();

// The machine's host name (a station's name unless one is set); "" when the
// system gives none.
std::string HostName();
