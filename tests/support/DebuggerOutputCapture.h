#pragma once

#include <string>

// Collects what the program writes to the debugger output (WriteDebuggerOutput)
// between construction and Take(): standard error on POSIX, OutputDebugStringA's
// notifications on Windows. Each text comes back as one line ending in "\n".
// One capture at a time per process.
class DebuggerOutputCapture {
 public:
  DebuggerOutputCapture();
  ~DebuggerOutputCapture();
  DebuggerOutputCapture(const DebuggerOutputCapture&) = delete;
  DebuggerOutputCapture& operator=(const DebuggerOutputCapture&) = delete;

  // Ends the capture and returns the collected text; later calls return "".
  std::string Take();

 private:
  bool active_ = true;
};
