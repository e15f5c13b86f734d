// The station's peak memory with several units: every unit writes the one
// copy of the image the station loaded and checked, so a unit adds its thread
// and its simulated device's flash (which keeps what was written) but never
// another image. Beside it the same station whose units each load the file
// for themselves: the difference is the image copies the station does not
// make. Each run is a process of its own, whose peak resident size the
// kernel reports at its end.
//
//   build/bench/vela-station-memory-bench [MiB] [units]   (default 4 MiB, 8 units)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchDevice.h"
#include "cli/StationConsole.h"
#include "sim/SimPlatform.h"
#include "station/Station.h"
#include "station/StationImage.h"

namespace {

// Flashes units simulated devices with the image, as `station --dsp` does.
int Flash(const std::string& image, std::uint32_t bytes, int units, bool shared) {
  auto sim = std::make_shared<SimPlatform>(SystemClock());
  AddStationUnits(*sim, units, bytes, "M");
  const StationImageChoice chosen = ChooseStationImage(image, Processor::kDsp, UpdatePolicy{});
  if (!chosen.ok) {
    std::fprintf(stderr, "bench: %s\n", chosen.reason.c_str());
    return 1;
  }
  StationOptions options;
  options.job = &UpdateJobOf(Processor::kDsp);
  options.image = chosen.path;
  if (shared) options.chosen = chosen.chosen;
  options.once = true;
  StationBus bus;
  bus.watcher = sim.get();
  bus.platformForJob = [sim] { return sim; };
  std::FILE* sink = std::fopen("/dev/null", "w");
  StationConsole::Options view;
  view.mode = StationConsole::Mode::kLines;
  view.out = sink;
  view.nowMs = [] { return SystemClock().NowMs(); };
  StationConsole console(view);
  Station station(options, bus, console, [] { return false; });
  const StationSummary summary = station.Run();
  std::fclose(sink);
  return summary.passed == units ? 0 : 1;
}

// The peak resident size of a child that flashes units, in MiB; negative when it failed.
double PeakMiB(const std::string& image, std::uint32_t bytes, int units, bool shared) {
  const pid_t child = fork();
  if (child == 0) _exit(Flash(image, bytes, units, shared));
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

}  // namespace

int main(int argc, char** argv) {
  const int mib = argc > 1 ? std::atoi(argv[1]) : 4;
  const int units = argc > 2 ? std::atoi(argv[2]) : 8;
  if (mib < 1 || mib > 64 || units < 2) {
    std::fprintf(stderr, "usage: vela-station-memory-bench [MiB 1..64] [units >= 2]\n");
    return 2;
  }
  const std::uint32_t bytes = static_cast<std::uint32_t>(mib) * 1024 * 1024;
  const std::vector<std::uint8_t> content = Image(bytes / FlashBlockSize);
  const std::string image =
      (std::filesystem::temp_directory_path() / "vela-station-memory-bench.bin").string();
  {
    std::ofstream out(image, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
  }
  const double one = PeakMiB(image, bytes, 1, true);
  const double many = PeakMiB(image, bytes, units, true);
  const double copies = PeakMiB(image, bytes, units, false);
  std::filesystem::remove(image);
  if (one < 0 || many < 0 || copies < 0) {
    std::fprintf(stderr, "bench: a station run failed\n");
    return 1;
  }
  const double saved = (copies - many) / units;
  std::printf("station, a %d MiB image, peak resident size\n", mib);
  std::printf("1 unit:                          %.1f MiB\n", one);
  std::printf("%d units, one image for all:      %.1f MiB\n", units, many);
  std::printf("%d units, each loading its own:   %.1f MiB\n", units, copies);
  std::printf(
      "per unit, one image for all against each its own: %.2f MiB less (an image is %d MiB; "
      "target: more than half an image: %s)\n",
      saved, mib, saved > 0.5 * mib ? "met" : "MISSED");
  return 0;
}
