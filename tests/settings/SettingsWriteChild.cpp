// settings_write_child PATH SECTION KEY VALUE: one write of the settings file,
// as the program's shutdown makes it, in a process of its own so that the crash
// test can kill it at any point of the write. Exit status 0 when written.
#include "settings/ProfileString.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  return WriteProfileText(argv[2], argv[3], argv[4], argv[1]) != 0 ? 0 : 1;
}
