#include <cstdio>
#include <optional>

#include "app/WindowOptions.h"
#include "app/qt/ProgramEntry.h"

int main(int argc, char** argv) {
  // Read before the toolkit takes its own options out of the list, and before it
  // needs a display: --help, --version and a usage error are answered here.
  const WindowOptions options = ParseWindowOptions(argc, argv);
  if (const std::optional<int> status = AnswerWithoutWindow(options, stdout, stderr)) {
    return *status;
  }
  return RunProgram(argc, argv, options, ShowStartupErrorBox);
}
