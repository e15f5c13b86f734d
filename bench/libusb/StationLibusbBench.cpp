// One station flashing 8 emulated devices against 8 separate vela-manager-cli
// processes, one per device, started at once on the same emulated bus. The
// emulation itself slows down as more transfers run at once, so the
// processes, which load it the same way, are the reference. Real clock on both
// sides (each update waits its one erase poll of 1000 ms).
//
// Runs under the umockdev preload (it re-executes itself under it when needed):
//   build/bench/libusb/station_libusb_bench [blocks] [devices]   (default 128, 8)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDevice.h"
#include "platform/libusb/LibusbPlatform.h"
#include "station/Station.h"
#include "tests/platform/libusb/EmulatedUsbBus.h"
#include "tests/station/RecordingStationView.h"
#include "tests/support/ChildProcess.h"

#ifndef VELA_CLI_PATH
#error "VELA_CLI_PATH names the command-line program"
#endif

namespace {

using Seconds = std::chrono::duration<double>;

// Gives each device its own serial (BN0, BN1 and so on) and a DSP flash of blocks times 512 bytes,
// 65536 for the default 128. Device i gets the ports 1 and i + 1, which ProcessesSeconds relies on
// when it builds the path of each child's device.
std::vector<EmulatedUsbDevice*> PlugAll(EmulatedUsbBus& bus, int devices, std::uint32_t blocks) {
  std::vector<EmulatedUsbDevice*> plugged;
  for (int i = 0; i < devices; ++i) {
    auto firmware = QuickSampleFirmware(SystemClock());
    firmware->SetDetails(BootloaderFirmware::DetailsWithSerial("BN" + std::to_string(i)));
    firmware->SetFlashSize(Processor::kDsp, blocks * FlashBlockSize);
    plugged.push_back(&bus.AddDevice({1, static_cast<std::uint8_t>(i + 1)}, firmware));
  }
  return plugged;
}

// Times a single Station.Run over a newly filled bus; plugging the devices and building the
// station stay outside the measured span.
double StationSeconds(const std::string& image, std::uint32_t blocks, int devices) {
  EmulatedUsbBus bus;
  PlugAll(bus, devices, blocks);
  LibusbPlatform watcher;
  StationOptions options;
  options.job = &UpdateJobOf(Processor::kDsp);
  options.image = image;
  options.once = true;
  StationBus stationBus;
  stationBus.watcher = &watcher;
  // Each call makes a new platform, so jobs do not share one with each other or with the watcher.
  stationBus.platformForJob = [] { return std::make_shared<LibusbPlatform>(); };
  RecordingView view;
  Station station(options, stationBus, view, [] { return false; });
  const auto start = std::chrono::steady_clock::now();
  const StationSummary summary = station.Run();
  const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
  if (summary.passed != devices) {
    std::fprintf(stderr, "bench: station passed %d of %d\n", summary.passed, devices);
    std::exit(1);
  }
  return seconds;
}

// One thread per child runs it and waits for it, so the children overlap and the time reaches to
// the end of the slowest.
double ProcessesSeconds(const std::string& image, std::uint32_t blocks, int devices) {
  EmulatedUsbBus bus;
  PlugAll(bus, devices, blocks);
  // Sized before the threads start: each writes only its own element, so no lock is needed and no
  // growth moves the elements.
  std::vector<ChildResult> results(static_cast<std::size_t>(devices));
  std::vector<std::thread> runs;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < devices; ++i) {
    // i is copied because the loop changes it while the threads run; what is captured by reference
    // outlives them, since all are joined below.
    runs.emplace_back([&, i] {
      results[static_cast<std::size_t>(i)] = RunChild(
          VELA_CLI_PATH,
          {"--quiet", "--device", "usb:1-1." + std::to_string(i + 1), "update-dsp", image});
    });
  }
  for (std::thread& t : runs) t.join();
  const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
  for (const ChildResult& r : results) {
    if (r.status != 0) {
      std::fprintf(stderr, "bench: a process ended with %d: %s\n", r.status, r.err.c_str());
      std::exit(1);
    }
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // The check of LD_PRELOAD keeps the restart from repeating: once the variable is set, the
  // program goes on even if the mock environment is still not detected.
  if (!EmulatedUsbBus::InMockEnvironment() && std::getenv("LD_PRELOAD") == nullptr) {
    setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
    // Returns only when it failed; argv goes along unchanged, so the restarted program sees the
    // same blocks and devices.
    execv("/proc/self/exe", argv);
    std::perror("execv");
    return 2;
  }
  const std::uint32_t blocks =
      argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 128;
  const int devices = argc > 2 ? std::atoi(argv[2]) : 8;
  if (blocks == 0 || blocks > 2048 || devices < 1 || devices > 16) {
    std::fprintf(stderr, "usage: station_libusb_bench [blocks 1-2048] [devices 1-16]\n");
    return 2;
  }
  const std::vector<std::uint8_t> bytes = Image(blocks);
  const std::string image =
      (std::filesystem::temp_directory_path() / "vela-station-libusb-bench.bin").string();
  // The stream is a temporary, flushed and closed at the end of this statement, before either side
  // is given the file.
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));

  std::printf("%d emulated devices, %u blocks each, real clock\n", devices, blocks);
  const double processes = ProcessesSeconds(image, blocks, devices);
  const double station = StationSeconds(image, blocks, devices);
  std::printf("%d separate processes: %.3f s\n", devices, processes);
  std::printf("one station:           %.3f s\n", station);
  std::printf("ratio station / processes: %.3f (target at most 1.05)\n", station / processes);
  std::filesystem::remove(image);
  // A missed target does not change the exit status; the ratio is only printed.
  return 0;
}
