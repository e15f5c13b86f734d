#include "app/DevicePlatformChoice.h"

// The build's default device platform serves until a choice is offered here.
void InstallDevicePlatform(int /*argc*/, char** /*argv*/) {}
