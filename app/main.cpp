#include "app/ProgramEntry.h"
#include "app/WindowOptions.h"

int main(int argc, char** argv) {
  // Read before the toolkit takes its own options out of the list.
  const WindowOptions options = ParseWindowOptions(argc, argv);
  return RunProgram(argc, argv, options, ShowStartupErrorBox);
}
