#include "app/win32/ProgramEntry.h"

// A program of the window subsystem; the runtime still hands the arguments to main.
int main(int argc, char** argv) {
  return RunWindowProgram(argc, argv);
}
