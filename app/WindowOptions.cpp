#include "app/WindowOptions.h"

#include <string_view>

WindowOptions ParseWindowOptions(int argc, char** argv) {
  WindowOptions options;
  options.tap.header.program = "vela-manager";
  options.tap.header.programVersion = VELA_VERSION;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    const std::string_view a = argv[i];
    options.tap.header.command.emplace_back(a);
    if (a == kSimulateOption) {
      options.simulate = true;
    } else if (a == kRecordOption || a == kReplayOption) {
      if (i + 1 == argc || argv[i + 1] == nullptr) {
        options.error = std::string(a) + " needs a FILE";
        return options;
      }
      (a == kRecordOption ? options.tap.recordPath : options.tap.replayPath) = argv[++i];
      options.tap.header.command.emplace_back(argv[i]);
    } else if (a == kReplayTimingOption) {
      options.tap.replayTiming = true;
    }
  }
  if (!options.tap.recordPath.empty() && !options.tap.replayPath.empty()) {
    options.error = "--record and --replay cannot be used together";
  } else if (!options.tap.replayPath.empty() && options.simulate) {
    options.error = "--replay and --simulate cannot be used together";
  } else if (options.tap.replayTiming && options.tap.replayPath.empty()) {
    options.error = "--replay-timing needs --replay";
  }
  return options;
}
