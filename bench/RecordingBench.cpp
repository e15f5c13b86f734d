// What recording and replaying cost: a whole DSP update of a 4 MiB image on
// the simulated device (no latency, virtual clock) as it is, under the
// recorder, and replayed from that recording; and the recording's size.
//
//   build/bench/vela-recording-bench [blocks]     (default 8192 blocks: 4 MiB)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/BenchDevice.h"
#include "jobs/Jobs.h"
#include "recording/RecordingPlatform.h"
#include "recording/RecordingReader.h"
#include "recording/ReplayPlatform.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/VirtualClock.h"

namespace {

using Micros = std::chrono::duration<double, std::micro>;

// Times one whole update job on platform and spreads it over the blocks: 81.92 ms for 8192 blocks
// gives 10 us per block. Reading the image file is part of the job and so of the figure. A failed
// update ends the process, so a returned figure comes from a successful one.
double UpdateMicrosPerBlock(DevicePlatform& platform, const std::string& image,
                            std::uint32_t blocks) {
  SetActivePlatform(&platform);
  RecordingWindow window(image);
  const auto start = std::chrono::steady_clock::now();
  // The job is given no platform: it works on the active one set above. The steady clock measures
  // real host time, which the virtual clock does not advance.
  const JobOutcome outcome = RunUpdateDspJob(window, window.Request()).outcome;
  const auto end = std::chrono::steady_clock::now();
  // Cleared before returning because the caller owns the platform and may destroy it straight
  // away, as main does with the recorder.
  SetActivePlatform(nullptr);
  if (outcome != JobOutcome::kSucceeded) {
    std::fprintf(stderr, "bench: the update did not succeed: %s\n", window.Log().c_str());
    std::exit(1);
  }
  return Micros(end - start).count() / blocks;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t blocks =
      argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 8192;
  // strtoul gives 0 for text that is not a number, so this rejects that too; later figures divide
  // by blocks.
  if (blocks == 0) return 2;
  VirtualClock clock;
  ScopedActiveClock useClock(clock);
  const std::string stem = (std::filesystem::temp_directory_path() /
                            ("vela-recording-bench-" + std::to_string(std::random_device{}())))
                               .string();
  const std::string image = stem + ".bin";
  const std::string recording = stem + ".jsonl";
  {
    const std::vector<std::uint8_t> bytes = Image(blocks);
    // The temporary stream closes at the end of this statement, so the whole image is on disk
    // before the first update reads it.
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  auto plainDevice = FastDevice(clock, blocks);
  const double plain = UpdateMicrosPerBlock(*plainDevice, image, blocks);

  // A second device, so that the recorded run does not start from flash the plain run has already
  // written.
  auto recordedDevice = FastDevice(clock, blocks);
  double recorded = 0;
  {
    RecordingPlatform::Options options;
    options.header.command = {"update-dsp", image};
    options.runTimeValueRequests = {reqConnect};
    // Lives only in this block: the recorder is destroyed before the file is measured and read
    // back.
    RecordingPlatform recorder(*recordedDevice, recording, options);
    recorded = UpdateMicrosPerBlock(recorder, image, blocks);
  }
  const auto size = std::filesystem::file_size(recording);

  const auto readStart = std::chrono::steady_clock::now();
  ParsedRecording parsed = ReadRecordingFile(recording);
  const auto readEnd = std::chrono::steady_clock::now();
  if (!parsed.ok) {
    std::fprintf(stderr, "bench: %s\n", parsed.error.c_str());
    return 1;
  }
  // Taken before parsed is moved from below; the recording has one line more than its entries.
  const std::size_t lines = parsed.entries.size() + 1;
  ReplayPlatform player(std::move(parsed), /*timing=*/false);
  // The player stands in for the device, but the job still reads the image, so both files are
  // removed only afterwards.
  const double replayed = UpdateMicrosPerBlock(player, image, blocks);
  player.Finish();
  // A successful outcome is not enough: a replay that differed from the recording fails the bench
  // as well.
  if (player.FirstDifference()) {
    std::fprintf(stderr, "bench: %s\n", player.FirstDifference()->c_str());
    return 1;
  }
  std::filesystem::remove(image);
  std::filesystem::remove(recording);

  std::printf("image:                   %u blocks (%u bytes)\n", blocks, blocks * FlashBlockSize);
  std::printf("recording:               %llu bytes, %zu lines, %.0f bytes per block\n",
              static_cast<unsigned long long>(size), lines, static_cast<double>(size) / blocks);
  std::printf("update as it is:         %.2f us per block\n", plain);
  std::printf("update under recorder:   %.2f us per block\n", recorded);
  std::printf("reading the recording:   %.2f us per block\n",
              Micros(readEnd - readStart).count() / blocks);
  std::printf("update replayed:         %.2f us per block\n", replayed);
  return 0;
}
