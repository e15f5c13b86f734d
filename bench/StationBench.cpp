// One station flashing 8 simulated devices against the same station flashing
// 1: wall time and process CPU time per block, the same image per device, the
// simulated devices answering each request after 1 ms of real time (so that
// the wall time is the devices' own and the CPU time the host's work).
//
//   build/bench/vela-station-bench [blocks] [devices]   (default 256 blocks, 8 devices)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchDevice.h"
#include "cli/StationConsole.h"
#include "sim/SimPlatform.h"
#include "station/Station.h"

namespace {

struct Run {
  double wallSeconds = 0;
  double cpuSeconds = 0;
};

double CpuSeconds() {
  // std::clock adds up the CPU time of all threads of the process, so work done on other threads
  // counts, while time spent sleeping does not.
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Builds a new simulated platform and station for each call, so the two runs share only the image
// file and the sink. The exit on a missing pass keeps a failed unit's time out of the ratios.
Run Flash(const std::string& image, std::uint32_t blocks, int devices, std::FILE* sink) {
  auto sim = std::make_shared<SimPlatform>(SystemClock());
  sim->SetRequestLatencyMs(1);
  // Each unit's flash is exactly as large as the image.
  AddStationUnits(*sim, devices, blocks * FlashBlockSize, "B");
  StationOptions options;
  options.job = &UpdateJobOf(Processor::kDsp);
  options.image = image;
  options.once = true;
  StationBus bus;
  // The watcher is a plain pointer, while the function below holds shared ownership. The local sim
  // is declared before the station and so outlives it.
  bus.watcher = sim.get();
  bus.platformForJob = [sim] { return sim; };
  StationConsole::Options view;
  view.mode = StationConsole::Mode::kLines;
  view.out = sink;
  view.nowMs = [] { return SystemClock().NowMs(); };
  StationConsole console(view);
  Station station(options, bus, console, [] { return false; });

  // The clocks start only now, which leaves building the devices, console and station out of the
  // result.
  const double cpu0 = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const StationSummary summary = station.Run();
  Run run;
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpuSeconds = CpuSeconds() - cpu0;
  if (summary.passed != devices) {
    std::fprintf(stderr, "bench: %d of %d units passed\n", summary.passed, devices);
    std::exit(1);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t blocks = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 256;
  const int devices = argc > 2 ? std::atoi(argv[2]) : 8;
  // atoi gives 0 for text that is no number, which ends here too. One device would only be
  // compared with itself.
  if (blocks == 0 || devices < 2) {
    std::fprintf(stderr, "usage: vela-station-bench [blocks >= 1] [devices >= 2]\n");
    return 2;
  }
  const std::vector<std::uint8_t> bytes = Image(blocks);
  const std::string image =
      (std::filesystem::temp_directory_path() / "vela-station-bench.bin").string();
  {
    // The block closes the file, so its last bytes are written before a station reads it.
    std::ofstream out(image, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) sink = std::tmpfile();

  const Run one = Flash(image, blocks, 1, sink);
  const Run many = Flash(image, blocks, devices, sink);
  // Microseconds of CPU per block written. The run with many devices is divided by the blocks of
  // all of them: 0.02048 s over 256 * 8 = 2048 blocks is 10 us.
  const double cpuOne = one.cpuSeconds * 1e6 / blocks;
  const double cpuMany = many.cpuSeconds * 1e6 / (static_cast<double>(blocks) * devices);
  std::printf("station, %u blocks per device, 1 ms per request\n", blocks);
  std::printf("1 device:   wall %.3f s, CPU %.2f us per block\n", one.wallSeconds, cpuOne);
  std::printf("%d devices:  wall %.3f s, CPU %.2f us per block\n", devices, many.wallSeconds,
              cpuMany);
  // Wall time is not divided by the number of devices: 1.0 s for one and 1.1 s for eight give 1.1,
  // where flashing them one after another would come near 8.
  std::printf("wall-time ratio %d/1: %.3f (target at most 1.15)\n", devices,
              many.wallSeconds / one.wallSeconds);
  std::printf("CPU per block ratio %d/1: %.3f (target at most 1.0)\n", devices, cpuMany / cpuOne);
  std::fclose(sink);
  std::filesystem::remove(image);
  return 0;
}
