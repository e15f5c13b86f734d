// Host time of a package's checks that need no device: reading the container,
// verifying the minisign signature over the manifest and its trusted comment,
// reading the manifest and hashing the image; also a raw image's load for
// comparison. The file is read from the page cache, as it is right after a
// download.
//
//   build/bench/vela-package-bench [image KiB] [rounds]   (default 1024 KiB, 50 rounds)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "firmware/PackageBuilder.h"
#include "jobs/UpdateImage.h"
#include "platform/crypto/Digests.h"
#include "platform/crypto/Ed25519.h"

namespace {

using Millis = std::chrono::duration<double, std::milli>;

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The median of rounds runs of ChooseUpdateImage on file, in milliseconds.
double MedianMs(const std::string& file, const UpdatePolicy& policy, int rounds,
                bool expectPackage) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const ImageChoice choice = ChooseUpdateImage(file, Processor::kDsp, UINT32_MAX, policy);
    times.push_back(Millis(std::chrono::steady_clock::now() - start).count());
    if (!choice.image || choice.isPackage != expectPackage) {
      std::fprintf(stderr, "bench: %s was refused: %s\n", file.c_str(), choice.detail.c_str());
      std::exit(1);
    }
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 50;
  if (kib == 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: vela-package-bench [image KiB] [rounds]\n");
    return 2;
  }
  std::vector<std::uint8_t> image(kib * 1024);
  std::mt19937 random(7);
  for (std::uint8_t& b : image) b = static_cast<std::uint8_t>(random());

  MinisignSecretKey key;
  RandomBytes(key.seed);
  RandomBytes(key.id);
  key.publicKey = Ed25519PublicKeyOf(key.seed).value();
  PackInput input;
  input.device = "Vela bootloader, ORBIS 2014";
  input.hardware = {"0.2"};
  input.sequence = 1;
  input.images.push_back({PackageCpu::kDsp, {{1, 2, 3, 5}, 'r'}, image});
  const std::vector<std::uint8_t> package = PackSigned(input, key).value();

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vela-package-bench-" + std::to_string(random()));
  std::filesystem::create_directories(folder);
  WriteFile(folder / "fw.vfw", package);
  WriteFile(folder / "fw.bin", image);
  UpdatePolicy policy;
  policy.trustedKeys = {{key.id, key.publicKey}};

  const double packageMs = MedianMs((folder / "fw.vfw").string(), policy, rounds, true);
  const double rawMs = MedianMs((folder / "fw.bin").string(), policy, rounds, false);
  std::printf("image %zu KiB, package %zu bytes, %d rounds (median)\n", kib, package.size(),
              rounds);
  std::printf("package: load and check  %8.3f ms\n", packageMs);
  std::printf("raw image: load          %8.3f ms\n", rawMs);
  std::filesystem::remove_all(folder);
  return 0;
}
