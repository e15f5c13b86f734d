// Wall time of whole vela-manager-cli runs on the simulated device, against
// the time the device itself needs: what the command line adds of its own
// (process start, handing over the job, seeing its end, exit).
//
//   build/bench/vela-cli-latency-bench [runs]     (default 20 runs of each)
//
// detect:      wall time of "--simulate detect" (target: under 50 ms).
// update-dsp:  wall time of "--simulate --json update-dsp" of a 64 KiB image,
//              less the device's own time: 1000 ms per erase status poll
//              (counted from the erase progress events); the simulated
//              requests take no time (VELA_SIM_LATENCY_MS=0), as a 1 ms
//              latency would add the sleeps' own overshoot of a few hundred
//              requests to the figure (target: under 50 ms).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

#ifndef VELA_CLI_PATH
#error "VELA_CLI_PATH names the program under test"
#endif

namespace {

constexpr double kTargetMs = 50.0;
constexpr int kBlocks = 128;

struct Run {
  double wallMs = 0;
  ChildResult result;
};

Run Time(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  ChildOptions options;
  options.env = env;
  const auto start = std::chrono::steady_clock::now();
  Run run;
  run.result = RunChild(VELA_CLI_PATH, args, options);
  run.wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return run;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Summary {
  double median = 0;
  double worst = 0;
};

Summary Summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.back()};
}

bool Report(const char* what, const Summary& s) {
  const bool met = s.worst < kTargetMs;
  std::printf("%-46s median %7.2f ms  worst %7.2f ms  %s\n", what, s.median, s.worst,
              met ? "(target met)" : "(TARGET MISSED)");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const std::filesystem::path image =
      std::filesystem::temp_directory_path() / "vela-cli-latency-bench.bin";
  {
    std::ofstream out(image, std::ios::binary);
    const std::string bytes(static_cast<std::size_t>(kBlocks) * 512, '\x5A');
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::vector<double> detect;
  for (int i = 0; i < runs; ++i) {
    const Run r = Time({"--simulate", "detect"}, {});
    if (r.result.status != 0) {
      std::fprintf(stderr, "detect failed: %s\n", r.result.err.c_str());
      return 1;
    }
    detect.push_back(r.wallMs);
  }

  bool met = Report("--simulate detect: wall", Summarise(detect));
  std::vector<double> overhead;
  std::vector<double> walls;
  double device = 0;
  for (int i = 0; i < runs; ++i) {
    const Run r =
        Time({"--simulate", "--json", "update-dsp", image.string()}, {"VELA_SIM_LATENCY_MS=0"});
    if (r.result.status != 0) {
      std::fprintf(stderr, "update failed: %s\n", r.result.err.c_str());
      return 1;
    }
    device = 1000.0 * Count(r.result.out, "\"phase\":\"erase\"");
    walls.push_back(r.wallMs);
    overhead.push_back(r.wallMs - device);
  }
  met = Report("update-dsp (64 KiB): wall - device", Summarise(overhead)) && met;
  std::printf("  wall median %.2f ms, device's own time %.0f ms (erase polls)\n",
              Summarise(walls).median, device);
  std::filesystem::remove(image);
  return met ? 0 : 1;
}
