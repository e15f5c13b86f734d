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

// The folder the running program's file is in, without a trailing separator;
// empty when it cannot be had.
std::string ProgramFolder();

// The folders of trusted package keys installed with the program: beside the
// programs ("keys") on Windows, "../share/vela-manager/keys" from them elsewhere.
std::string InstalledKeysFolder();
