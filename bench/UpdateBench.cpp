// Host time per block of the block writer alone and of a whole DSP update
// through the console window, on the simulated device with no transfer latency
// and a virtual clock, so that only the host's own work is measured.
//
//   build/bench/vela-update-bench [blocks]     (default 8192 blocks: a 4 MiB image)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchDevice.h"
#include "bootloader/Bootloader.h"
#include "bootloader/Requests.h"
#include "cli/ConsoleWindow.h"
#include "jobs/FirmwareImage.h"
#include "jobs/Jobs.h"
#include "platform/DevicePlatform.h"
#include "sim/SimPlatform.h"
#include "tests/support/VirtualClock.h"

namespace {

using Micros = std::chrono::duration<double, std::micro>;

// The baseline: only the WriteFlashBlock calls are timed, with connecting before the clock starts
// and restarting after it stops. Each call takes a new device, so no round meets flash that an
// earlier one wrote.
double BareLoopMicrosPerBlock(Clock& clock, const std::vector<std::uint8_t>& image,
                              std::uint32_t blocks) {
  auto sim = FastDevice(clock, blocks);
  SetActivePlatform(sim.get());
  DeviceHandle handle = kInvalidDeviceHandle;
  if (EstablishConnection(handle) != 0) {
    std::fprintf(stderr, "bench: no connection\n");
    std::exit(1);
  }
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < blocks; ++i) {
    // The same offset serves the flash address and the image: with 512-byte blocks, block 3 goes
    // to kDspFlashBase + 1536 from image byte 1536. The image must hold at least blocks *
    // FlashBlockSize bytes.
    if (WriteFlashBlock(handle, Processor::kDsp, kDspFlashBase + i * FlashBlockSize,
                        image.data() + static_cast<std::size_t>(i) * FlashBlockSize) != 0) {
      std::fprintf(stderr, "bench: block %u failed\n", i);
      std::exit(1);
    }
  }
  const auto end = std::chrono::steady_clock::now();
  RestartToNormal(handle);
  // The active platform was set from a plain pointer, so it is cleared before sim is destroyed on
  // return.
  SetActivePlatform(nullptr);
  return Micros(end - start).count() / blocks;
}

// Times the whole job, from reading the file to its outcome, and spreads that over the blocks.
// Costs that come once per update therefore weigh more when blocks is small.
double WholeUpdateMicrosPerBlock(Clock& clock, const std::string& file, std::uint32_t blocks,
                                 std::FILE* nullStream) {
  auto sim = FastDevice(clock, blocks);
  SetActivePlatform(sim.get());
  ConsoleWindow::Streams streams;
  // Both streams go to the null stream, so the window still does its formatting and writing but no
  // terminal's speed is measured.
  streams.log = nullStream;
  streams.progress = nullStream;
  ConsoleWindow window(streams);
  const auto start = std::chrono::steady_clock::now();
  const JobOutcome outcome =
      RunUpdateDspJob(
          window,
          {.fileName = file, .policy = nullptr, .chosen = {}, .devicePath = {}, .identity = {}})
          .outcome;
  const auto end = std::chrono::steady_clock::now();
  // Cleared before the outcome is looked at, so the job's success or failure makes no difference
  // to it.
  SetActivePlatform(nullptr);
  if (outcome != JobOutcome::kSucceeded) {
    std::fprintf(stderr, "bench: the update did not succeed\n");
    std::exit(1);
  }
  return Micros(end - start).count() / blocks;
}

// The part of the whole update that is not per block: reading the file into a
// freshly allocated buffer.
double LoadMicrosPerBlock(const std::string& file, std::uint32_t blocks) {
  ImageBuffer buffer;
  std::uint32_t size = 0;
  const auto start = std::chrono::steady_clock::now();
  // The last argument, 2^32, is far above the default image's 4 MiB.
  const bool loaded = LoadFirmwareImage(file.c_str(), buffer, size, std::uint64_t{1} << 32);
  const auto end = std::chrono::steady_clock::now();
  if (!loaded) {
    std::fprintf(stderr, "bench: the image did not load\n");
    std::exit(1);
  }
  return Micros(end - start).count() / blocks;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t blocks =
      argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 8192;
  // strtoul gives 0 for text that is no number, so this catches that as well as a plain 0, by
  // which the results would be divided.
  if (blocks == 0) return 2;
  constexpr int kRounds = 5;

  VirtualClock clock;
  // Stays in force until main returns, so all rounds run on the virtual clock; the measurements
  // themselves read steady_clock, which is real time.
  ScopedActiveClock useClock(clock);
  const std::vector<std::uint8_t> image = Image(blocks);
  // The random number keeps benches running at the same time from overwriting each other's image.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("vela-update-bench-" + std::to_string(std::random_device{}()) + ".bin");
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
  }
  std::FILE* nullStream = std::fopen("/dev/null", "w");
  if (nullStream == nullptr) return 1;

  // Best of a few rounds of each, interleaved, so that a busy moment of the
  // machine does not land on one side only.
  double bare = 1e300;
  // Starts above any real time, so the first round replaces it. The smallest value is kept because
  // other load on the machine can only add time.
  double whole = 1e300;
  double load = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    bare = std::min(bare, BareLoopMicrosPerBlock(clock, image, blocks));
    whole = std::min(whole, WholeUpdateMicrosPerBlock(clock, file.string(), blocks, nullStream));
    load = std::min(load, LoadMicrosPerBlock(file.string(), blocks));
  }
  std::fclose(nullStream);
  std::filesystem::remove(file);

  // The two minima may come from different rounds.
  const double ratio = whole / bare;
  // Two blocks make a KiB: 8192 blocks print as 4096 KiB, and an odd count rounds down.
  std::printf("blocks per run:                    %u (%u KiB image), best of %d runs\n", blocks,
              blocks / 2, kRounds);
  std::printf("bare WriteFlashBlock loop:         %.2f us per block\n", bare);
  std::printf("whole DSP update, console window:  %.2f us per block\n", whole);
  std::printf("ratio whole / bare:                %.3f (target at most 1.10)\n", ratio);
  std::printf("per-block target under 20 us:      %s\n", whole < 20.0 ? "met" : "missed");
  // Takes the file reading out of the ratio: with bare 10, whole 10.8 and load 0.3 us, the ratio
  // above is 1.08 and this one 1.05.
  std::printf("of the whole update, image load:   %.2f us per block (ratio without it %.3f)\n",
              load, (whole - load) / bare);
  return 0;
}
