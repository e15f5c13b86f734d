/*
 * Builds firmware packages and shows what one holds. RunPack has two routes: with --manifest it
 * matches the given images against a manifest signed elsewhere and joins them with its signature;
 * otherwise it makes the manifest from the options and images, then signs it or writes it alone.
 * Both routes get their images from ReadImages and write with WriteWhole as the last step that can
 * fail, so a refused run puts nothing new at the output path. RunInspect goes the other way: it
 * checks a package against the policy's trusted keys and prints its fields, one tab-separated line
 * each.
 */
#include "cli/PackageCommands.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "cli/Trust.h"
#include "firmware/FileBytes.h"
#include "firmware/Package.h"
#include "firmware/PackageBuilder.h"
#include "jobs/DeviceText.h"
#include "platform/AppendFile.h"
#include "platform/crypto/Digests.h"

namespace {

// The limit ReadText sets for manifest, signature, key and password files; images and packages are
// bounded by kPackageMaxBytes instead.
constexpr std::uint64_t kSmallFileMax = 64 * 1024;

// Hands the status back unchanged, so a caller can report and leave in one return. The whole line
// goes through ShownText here, so callers put paths and option values into it as they are.
int Say(std::FILE* err, int status, const std::string& text) {
  std::fprintf(err, "vela-manager-cli: %s\n", ShownText(text).c_str());
  return status;
}

// On failure text keeps its old value and error holds a reason worded to follow the file's name.
// The bytes are taken over unchanged, line ends included, which a signed manifest depends on.
bool ReadText(const std::string& path, std::string& text, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFileBytes(path, kSmallFileMax, bytes, error)) return false;
  text.assign(bytes.begin(), bytes.end());
  return true;
}

// Only a view: the string must outlive the span and stay unchanged while it is used.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes through a temporary file and a rename: a package is there whole or
// not at all. Only a regular file is ever replaced: the rename would put the
// package in place of a device, a pipe or a link's target's name.
bool WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) {
  // Looks at the name itself, not at what a link leads to, so a link to a regular file is refused
  // as well. A path that does not exist yet passes.
  std::error_code status;
  const std::filesystem::file_status existing = std::filesystem::symlink_status(path, status);
  if (!status && std::filesystem::exists(existing) && !std::filesystem::is_regular_file(existing)) {
    error = "is not a regular file: nothing was written";
    return false;
  }
  // Created new: a link or a file at the temporary name (left by another
  // writer, or put there by someone else) is never written through.
  const std::string temporary = path + ".part";
  const AppendResult written =
      WriteNewFile(temporary, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!written.ok) {
    error = "cannot be written: its temporary file '" + temporary + "' could not be created new (" +
            written.reason + ")";
    return false;
  }
  std::error_code ec;
  // The temporary file lies beside the target, so the rename stays within one directory and swaps
  // the name over only after all bytes were written.
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    // Taken before the removal, which reuses ec and would overwrite the reason the rename failed.
    error = ec.message();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

// Splits at commas, trims spaces from both ends and drops items with nothing left: "A1, B2,,"
// gives "A1" and "B2". Order and duplicates are kept, and a list of commas alone gives an empty
// vector.
std::vector<std::string> HardwareList(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    const std::size_t first = item.find_first_not_of(' ');
    const std::size_t last = item.find_last_not_of(' ');
    if (first != std::string::npos) out.push_back(item.substr(first, last - first + 1));
  }
  return out;
}

// Keeps the line end an editor adds out of the password: "abc\r\nnote" gives "abc". Text without a
// newline is taken whole, and spaces stay, since they may belong to the password.
std::string FirstTypedLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Ties a CPU to its options so that ReadImages treats both images alike. The strings are
// references into PackOptions, so an ImageArg must not outlive it.
struct ImageArg {
  PackageCpu cpu;
  const std::string& file;
  const std::string& version;
  const char* option;
};

// The images named on the command line; false after one line on err.
bool ReadImages(const PackOptions& p, bool needVersions, PackInput& input, std::FILE* err,
                int& status) {
  // This order is also the order of input.images, and decides which image's error is reported
  // first.
  const ImageArg args[] = {{PackageCpu::kDsp, p.dsp, p.dspVersion, "--dsp"},
                           {PackageCpu::kUi, p.ui, p.uiVersion, "--ui"}};
  for (const ImageArg& a : args) {
    // An empty name means the image was not asked for. A version without its image is a usage
    // error, so a forgotten --dsp does not quietly give a package with the UI image alone.
    if (a.file.empty()) {
      if (!a.version.empty()) {
        status = Say(err, kExitUsage, std::string(a.option) + "-version needs " + a.option);
        return false;
      }
      continue;
    }
    PackInput::Image image{a.cpu, {}, {}};
    // Versions are needed only when the manifest is still to be made; a manifest signed elsewhere
    // already states them.
    if (needVersions) {
      const std::optional<FirmwareVersion> v = ParseFirmwareVersion(a.version, a.cpu);
      if (!v) {
        status = Say(err, kExitUsage,
                     std::string(a.option) + "-version needs a build as detect shows it (" +
                         (a.cpu == PackageCpu::kDsp ? "1.2.3.4 r" : "2.0.1.7") + "), not '" +
                         a.version + "'");
        return false;
      }
      image.version = *v;
    }
    std::string error;
    // Each image may take at most half the package limit, so two of them together cannot exceed
    // it.
    if (!ReadFileBytes(a.file, kPackageMaxBytes / 2, image.bytes, error)) {
      status = Say(err, kExitJobFailed, "the image '" + a.file + "' " + error);
      return false;
    }
    if (image.bytes.empty()) {
      status = Say(err, kExitJobFailed, "the image '" + a.file + "' is empty");
      return false;
    }
    input.images.push_back(std::move(image));
  }
  if (input.images.empty()) {
    status = Say(err, kExitUsage, "pack needs --dsp IMAGE, --ui IMAGE or both");
    return false;
  }
  return true;
}

// pack --manifest FILE --signature FILE: the images must be those the manifest names.
int PackSignedElsewhere(const PackOptions& p, std::FILE* out, std::FILE* err) {
  if (p.signature.empty()) return Say(err, kExitUsage, "--manifest needs --signature");
  std::string manifestText, signatureText, error;
  if (!ReadText(p.manifest, manifestText, error)) {
    return Say(err, kExitJobFailed, "the manifest '" + p.manifest + "' " + error);
  }
  if (!ReadText(p.signature, signatureText, error)) {
    return Say(err, kExitJobFailed, "the signature '" + p.signature + "' " + error);
  }
  const std::optional<Manifest> manifest = ParseManifest(manifestText, error);
  if (!manifest) return Say(err, kExitJobFailed, "the manifest '" + p.manifest + "': " + error);
  const std::optional<MinisignSignature> signature = ParseMinisignSignature(signatureText, error);
  if (!signature)
    return Say(err, kExitJobFailed, "the signature '" + p.signature + "' is " + error);
  PackInput input;
  int status = 0;
  if (!ReadImages(p, false, input, err, status)) return status;
  // Each given image must have an entry with its size and hash. The size is compared first, so an
  // image of the wrong length is refused without being hashed.
  for (const PackInput::Image& image : input.images) {
    const ManifestImage* entry = manifest->ImageFor(image.cpu);
    const std::string name = ImageMemberName(image.cpu);
    if (entry == nullptr) return Say(err, kExitJobFailed, "the manifest names no " + name);
    if (entry->size != image.bytes.size() || entry->sha256 != Sha256Hex(image.bytes)) {
      return Say(err, kExitJobFailed,
                 "the image for " + name + " is not the one the manifest names");
    }
  }
  // The loop proved that every given image is in the manifest; equal counts prove the reverse.
  // With a manifest naming two images and only --dsp given, the loop passes and 2 against 1 is
  // caught here.
  if (manifest->images.size() != input.images.size()) {
    return Say(err, kExitUsage, "the manifest names an image that was not given");
  }
  // Packs the manifest text as it was read, not one written anew from the parsed form: the
  // signature covers those exact bytes, and any change in layout would break it.
  const std::vector<std::uint8_t> package =
      BuildPackage(manifestText, signatureText, PackImages(input));
  if (!WriteWhole(p.out, package, error))
    return Say(err, kExitJobFailed, "'" + p.out + "' " + error);
  std::fprintf(out, "%s: signed by key %s\n", ShownText(p.out).c_str(),
               KeyIdText(signature->id).c_str());
  return kExitSucceeded;
}

}  // namespace

// Missing options are reported before any file is read. With --manifest the device, hardware,
// notes and key options are not consulted, because the signed manifest already fixes what it says.
int RunPack(const CliOptions& options, std::FILE* out, std::FILE* err) {
  const PackOptions& p = options.pack;
  if (!p.manifest.empty()) return PackSignedElsewhere(p, out, err);
  if (p.deviceId.empty()) return Say(err, kExitUsage, "pack needs --device-id TEXT");
  if (p.hardware.empty()) return Say(err, kExitUsage, "pack needs --hw LIST");
  if (!p.manifestOnly && p.key.empty()) {
    return Say(err, kExitUsage, "pack needs --key SECRET (or --manifest-only)");
  }
  PackInput input;
  input.device = p.deviceId;
  input.hardware = HardwareList(p.hardware);
  input.sequence = p.sequence;
  input.notes = p.notes;
  int status = 0;
  if (!ReadImages(p, true, input, err, status)) return status;
  const Manifest manifest = ManifestFor(input);
  std::string error;
  const std::string text = ManifestText(manifest);
  // What is written must read back: a bad --hw shows here, not on the line.
  if (!ParseManifest(text, error)) return Say(err, kExitUsage, "pack: " + error);
  // Ends before the key is read, as nothing is signed here. The file written comes back through
  // --manifest, together with the signature made for it.
  if (p.manifestOnly) {
    if (!WriteWhole(p.out, Bytes(text), error))
      return Say(err, kExitJobFailed, "'" + p.out + "' " + error);
    std::fprintf(out, "%s: sign it with minisign -S -m %s, then pack --manifest\n",
                 ShownText(p.out).c_str(), ShownText(p.out).c_str());
    return kExitSucceeded;
  }
  std::string keyText, password;
  if (!ReadText(p.key, keyText, error))
    return Say(err, kExitJobFailed, "the key '" + p.key + "' " + error);
  // Without a password file the password stays empty, and the key parser decides whether that will
  // do.
  if (!p.passwordFile.empty()) {
    if (!ReadText(p.passwordFile, password, error)) {
      return Say(err, kExitJobFailed, "the password file '" + p.passwordFile + "' " + error);
    }
    password = FirstTypedLine(password);
  }
  const std::optional<MinisignSecretKey> key = ParseMinisignSecretKey(keyText, password, error);
  if (!key) {
    // The option is suggested only when no password file was given and the parser's error begins
    // with "encrypted". This rests on the parser's wording: reword that error and the hint
    // disappears without a failure.
    const std::string more = p.passwordFile.empty() && error.rfind("encrypted", 0) == 0
                                 ? " (--key-password-file FILE)"
                                 : "";
    return Say(err, kExitJobFailed, "the key '" + p.key + "': " + error + more);
  }
  // Starts from input again, not from the text above, which served the read-back check and
  // --manifest-only.
  const std::optional<std::vector<std::uint8_t>> package = PackSigned(input, *key);
  if (!package) return Say(err, kExitJobFailed, "signing failed");
  if (!WriteWhole(p.out, *package, error))
    return Say(err, kExitJobFailed, "'" + p.out + "' " + error);
  std::fprintf(out, "%s: signed by key %s\n", ShownText(p.out).c_str(), KeyIdText(key->id).c_str());
  return kExitSucceeded;
}

int RunInspect(const CliOptions& options, std::FILE* out, std::FILE* err) {
  const std::optional<UpdatePolicy> policy = CliUpdatePolicy(options, err);
  if (!policy) return kExitUsage;
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!ReadFileBytes(options.file, kPackageMaxBytes, bytes, error)) {
    return Say(err, kExitJobFailed, "'" + options.file + "' " + error);
  }
  // The outcome is in two parts: the key ID is printed whenever one was found, even for a refused
  // package, so the user can see which key it names. Manifest fields are printed only from
  // check.package, which is absent on refusal.
  const PackageCheck check = CheckPackage(bytes, policy->trustedKeys);
  std::fprintf(out, "Package:\t%s\n", ShownText(options.file).c_str());
  if (check.keyId) std::fprintf(out, "Key ID:\t%s\n", KeyIdText(*check.keyId).c_str());
  if (!check.package) return Say(err, kExitJobFailed, "refused: " + check.detail);
  const CheckedPackage& pkg = *check.package;
  const Manifest& m = pkg.manifest;
  std::string hardware;
  for (const std::string& hw : m.hardware) hardware += (hardware.empty() ? "" : ", ") + hw;
  std::fprintf(out, "Signature:\tvalid, by a trusted key\n");
  std::fprintf(out, "Trusted comment:\t%s\n", EscapedDeviceText(pkg.trustedComment).c_str());
  std::fprintf(out, "Manifest SHA-256:\t%s\n", pkg.manifestSha256.c_str());
  std::fprintf(out, "Format:\t%d\n", m.format);
  std::fprintf(out, "Device:\t%s\n", EscapedDeviceText(m.device).c_str());
  std::fprintf(out, "Hardware:\t%s\n", hardware.c_str());
  std::fprintf(out, "Release:\t%llu\n", static_cast<unsigned long long>(m.sequence));
  for (const ManifestImage& image : m.images) {
    std::fprintf(out, "%s image:\t%s, %llu bytes, SHA-256 %s\n",
                 image.cpu == PackageCpu::kDsp ? "DSP" : "UI",
                 FirmwareVersionText(image.version).c_str(),
                 static_cast<unsigned long long>(image.size), image.sha256.c_str());
  }
  if (!m.notes.empty()) std::fprintf(out, "Notes:\t%s\n", EscapedDeviceText(m.notes).c_str());
  return kExitSucceeded;
}
