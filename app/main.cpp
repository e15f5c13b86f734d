#include "app/ProgramEntry.h"
#include "cli/DeviceChoice.h"

int main(int argc, char** argv) {
  // Chosen before the window exists and kept until after its shutdown has ended the worker.
  const ChosenDevice device(WantsSimulatedDevice(argc, argv));
  return RunProgram(argc, argv);
}
