#pragma once

// Chooses the device the jobs reach, from the command line (for example --simulate),
// before the window is created.
void InstallDevicePlatform(int argc, char** argv);
