// What the libusb realisation costs: a whole 4 MiB DSP update (RunUpdateDspJob:
// job, bootloader commands, transport logic, LibusbPlatform) against an emulated
// device, beside a bare loop of the same transfers written straight on libusb;
// then an update on a device that is slow to answer, to show that waiting for
// it costs the host next to no CPU. Erase polls sleep on a virtual clock, so
// only transfers are timed.
//
// Runs under the umockdev preload (it re-executes itself under it when needed):
//   build/bench/libusb/libusb_bench [blocks]
#include <libusb.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bootloader/Requests.h"
#include "jobs/Jobs.h"
#include "platform/DevicePlatform.h"
#include "platform/libusb/LibusbPlatform.h"
#include "tests/platform/libusb/EmulatedUsbBus.h"
#include "tests/support/VirtualClock.h"
#include "transport/Discovery.h"
#include "transport/Transfers.h"

namespace {

constexpr std::uint32_t kImageBytes = 4 * 1024 * 1024;

struct Times {
  double wallMs = 0;
  double cpuMs = 0;
};

// The calling thread's CPU: the host side of the traffic. The emulator's
// threads (umockdev's handler, the device's timer) are the device, not the host.
double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

template <typename F>
Times Measure(F&& body) {
  const double cpu0 = CpuMs();
  const auto wall0 = std::chrono::steady_clock::now();
  body();
  Times t;
  t.wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
  t.cpuMs = CpuMs() - cpu0;
  return t;
}

std::vector<std::uint8_t> Image() {
  std::vector<std::uint8_t> image(kImageBytes);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return image;
}

std::array<std::uint8_t, kBlockAddressSize> BlockAddress(std::uint32_t address) {
  return {static_cast<std::uint8_t>(address >> 24),
          static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address),
          0,
          0,
          0,
          0};
}

// A window that keeps nothing: the bench times the device work, not a log.
class QuietWindow final : public JobWindow {
 public:
  explicit QuietWindow(std::string file) : file_(std::move(file)) {}
  void AppendLog(const std::string& text) override { failed_ = failed_ || text == "Error!\r\n"; }
  void SetProgressRange(int) override {}
  void SetProgressPosition(int) override {}
  void SetButtonEnabled(JobButton, bool) override {}
  JobRequest Request() const {
    return {.fileName = file_, .policy = nullptr, .chosen = {}, .devicePath = {}, .identity = {}};
  }
  bool Failed() const { return failed_; }

 private:
  std::string file_;
  bool failed_ = false;
};

std::string g_imageFile;  // the first `blocks` blocks of the image, on disk

// The product's path: the whole DSP update job on the libusb realisation.
bool ThroughProduct(const std::vector<std::uint8_t>&, std::uint32_t) {
  LibusbPlatform platform;
  SetActivePlatform(&platform);
  QuietWindow window(g_imageFile);
  const bool ok =
      RunUpdateDspJob(window, window.Request()) == JobOutcome::kSucceeded && !window.Failed();
  SetActivePlatform(nullptr);
  return ok;
}

struct Done {
  int flag = 0;
};
void LIBUSB_CALL OnDone(libusb_transfer* transfer) {
  static_cast<Done*>(transfer->user_data)->flag = 1;
}

bool RunTransfer(libusb_context* context, libusb_transfer* transfer, Done& done) {
  done.flag = 0;
  if (libusb_submit_transfer(transfer) != 0) return false;
  while (done.flag == 0) {
    timeval tv{0, 500000};
    libusb_handle_events_timeout_completed(context, &tv, &done.flag);
  }
  return transfer->status == LIBUSB_TRANSFER_COMPLETED;
}

// The same transfers written straight on libusb's asynchronous API, with no
// seam, no request blocks and one transfer object reused throughout.
bool BareLibusb(const std::vector<std::uint8_t>& image, std::uint32_t blocks) {
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return false;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  libusb_device_handle* handle = nullptr;
  for (ssize_t i = 0; i < count && handle == nullptr; ++i) {
    libusb_device_descriptor d{};
    libusb_get_device_descriptor(list[i], &d);
    if (d.bDeviceClass != LIBUSB_CLASS_HUB && libusb_open(list[i], &handle) != 0) handle = nullptr;
  }
  libusb_free_device_list(list, 1);
  bool ok = handle != nullptr && libusb_claim_interface(handle, 0) == 0;
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  Done done;
  std::vector<unsigned char> control(LIBUSB_CONTROL_SETUP_SIZE + kEraseStatusSize);
  std::vector<unsigned char> block(FlashBlockSize);
  auto request = [&](std::uint8_t type, std::uint8_t code, std::uint16_t value,
                     std::uint16_t length) {
    libusb_fill_control_setup(control.data(), type, code, value, 0, length);
    libusb_fill_control_transfer(transfer, handle, control.data(), OnDone, &done, 0);
    return RunTransfer(context, transfer, done);
  };
  ok = ok && request(kVendorOutRequestType, reqConnect, 0x1234, 0) &&
       request(kVendorOutRequestType, reqEraseDsp, 0, 0) &&
       request(kVendorInRequestType, reqEraseStatusDsp, 0, kEraseStatusSize);
  for (std::uint32_t b = 0; ok && b < blocks; ++b) {
    std::memcpy(block.data(), image.data() + b * FlashBlockSize, FlashBlockSize);
    libusb_fill_bulk_transfer(transfer, handle, 0x01, block.data(), FlashBlockSize, OnDone, &done,
                              0);
    ok = RunTransfer(context, transfer, done);
    libusb_fill_control_setup(control.data(), kVendorOutRequestType, reqBlockAddressDsp, 0, 0,
                              kBlockAddressSize);
    const auto address = BlockAddress(kDspFlashBase + b * FlashBlockSize);
    std::memcpy(control.data() + LIBUSB_CONTROL_SETUP_SIZE, address.data(), kBlockAddressSize);
    libusb_fill_control_transfer(transfer, handle, control.data(), OnDone, &done, 0);
    ok = ok && RunTransfer(context, transfer, done);
  }
  ok = ok && request(kVendorOutRequestType, reqRestart, 0, 0);
  libusb_free_transfer(transfer);
  if (handle != nullptr) {
    libusb_release_interface(handle, 0);
    libusb_close(handle);
  }
  libusb_exit(context);
  return ok;
}

struct Run {
  bool ok = false;
  Times times;
  bool flashMatches = false;
};

// One fresh emulated device per run, so no run inherits another's state.
template <typename F>
Run OnFreshDevice(Clock& clock, const std::vector<std::uint8_t>& image, std::uint32_t blocks,
                  std::chrono::microseconds delay, F&& body) {
  EmulatedUsbBus bus;
  auto firmware = std::make_shared<BootloaderFirmware>(clock);
  BootloaderFirmware::EraseBehaviour erase;
  erase.durationMs = 0;
  firmware->SetEraseBehaviour(Processor::kDsp, erase);
  firmware->SetFlashSize(Processor::kDsp, kImageBytes);  // room for the whole image
  EmulatedUsbDevice& device = bus.AddDevice({1}, firmware);
  device.SetCompletionDelay(delay);
  Run run;
  run.times = Measure([&] { run.ok = body(image, blocks); });
  const std::vector<std::uint8_t> flash = firmware->Flash(Processor::kDsp);
  run.flashMatches =
      flash.size() >= blocks * FlashBlockSize &&
      std::equal(image.begin(), image.begin() + blocks * FlashBlockSize, flash.begin());
  return run;
}

void Report(const char* name, const Run& run, std::uint32_t blocks) {
  std::printf("%-34s %s, flash %s: %8.1f ms wall, %8.1f ms CPU, %7.2f us/block\n", name,
              run.ok ? "ok" : "FAILED", run.flashMatches ? "matches" : "DIFFERS", run.times.wallMs,
              run.times.cpuMs, run.times.wallMs * 1000.0 / blocks);
}

}  // namespace

int main(int argc, char** argv) {
  if (!EmulatedUsbBus::InMockEnvironment() && std::getenv("LD_PRELOAD") == nullptr) {
    setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    return 2;
  }
  const std::uint32_t blocks = argc > 1
                                   ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10))
                                   : kImageBytes / FlashBlockSize;
  if (blocks == 0 || blocks > kImageBytes / FlashBlockSize) {
    std::fprintf(stderr, "blocks: 1 to %u\n", kImageBytes / FlashBlockSize);
    return 2;
  }
  VirtualClock clock;
  ScopedActiveClock active(clock);
  const std::vector<std::uint8_t> image = Image();
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vela-libusb-bench";
  std::filesystem::create_directories(folder);
  auto writeImage = [&](std::uint32_t count) {
    g_imageFile = (folder / ("image-" + std::to_string(count) + ".bin")).string();
    std::ofstream(g_imageFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(count * FlashBlockSize));
  };
  std::printf("%u blocks of %u bytes (%u KiB), emulated device under umockdev\n", blocks,
              FlashBlockSize, blocks * FlashBlockSize / 1024);

  // Warm-up, then alternate so that neither side gets the warmer cache.
  writeImage(blocks);
  OnFreshDevice(clock, image, 64, {}, BareLibusb);
  const Run bare = OnFreshDevice(clock, image, blocks, {}, BareLibusb);
  const Run product = OnFreshDevice(clock, image, blocks, {}, ThroughProduct);
  Report("bare libusb loop", bare, blocks);
  Report("DSP update job over LibusbPlatform", product, blocks);
  const double ratio = product.times.wallMs / bare.times.wallMs;
  std::printf("ratio product/bare: %.3f (target at most 1.10): %s\n", ratio,
              ratio <= 1.10 ? "met" : "MISSED");

  // Wait-dominated: every request takes the device 20 ms, so the host mostly
  // waits. Waiting in libusb's event handling sleeps in poll(); the CPU that
  // remains is the per-transfer work, the same as on a fast device.
  const std::uint32_t slowBlocks = std::min<std::uint32_t>(blocks, 100);
  writeImage(slowBlocks);
  const Run slow =
      OnFreshDevice(clock, image, slowBlocks, std::chrono::milliseconds(20), ThroughProduct);
  Report("slow device (20 ms per request)", slow, slowBlocks);
  const double share = 100.0 * slow.times.cpuMs / slow.times.wallMs;
  std::printf("CPU/wall while waiting: %.2f %% (target at most 5 %%): %s\n", share,
              share <= 5.0 ? "met" : "MISSED");
  std::printf("host CPU per block: %.1f us on the slow device, %.1f us on the fast one\n",
              slow.times.cpuMs * 1000.0 / slowBlocks, product.times.cpuMs * 1000.0 / blocks);
  std::filesystem::remove_all(folder);
  return bare.ok && product.ok && slow.ok && product.flashMatches && slow.flashMatches ? 0 : 1;
}
