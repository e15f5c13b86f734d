// settings_write_child PATH KEY VALUE [KEY VALUE ...]: one write of integer keys
// of the "StartUp" section, all in one call as the window's shutdown makes it,
// in a process of its own so that the crash test can kill it at any point of the
// write. Exit status 0 when written.
#include <cstdlib>

#include "settings/Ini.h"

int main(int argc, char** argv) {
  CIni ini;
  if (argc == 4) {
    ini.SetPath(argv[1]);
    return ini.WriteInteger("StartUp", argv[2], std::atoi(argv[3]), 10) != 0 ? 0 : 1;
  }
  if (argc != 6) return 2;
  ini.SetPath(argv[1]);
  return ini.WriteIntegers("StartUp",
                           {{argv[2], std::atoi(argv[3])}, {argv[4], std::atoi(argv[5])}}, 10) != 0
             ? 0
             : 1;
}
