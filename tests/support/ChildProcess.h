#pragma once

// A program run as a child process with its output collected (POSIX only: fork,
// pipes, poll).

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct ChildResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

struct ChildOptions {
  // "NAME=value" entries added to the child's environment.
  std::vector<std::string> env;
  // Runs in the child after the environment is set, just before exec.
  std::function<void()> beforeExec;
  // Called with the standard output so far each time more arrives, and the child's pid.
  std::function<void(const std::string& out, pid_t pid)> onOutput;
  // Reading stops after this long without output; negative waits as long as the
  // child keeps its pipes open (a CTest timeout is then the backstop).
  int quietLimitMs = -1;
};

// Runs program with args (argv[0] is program) and waits for it to end.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options = {});
