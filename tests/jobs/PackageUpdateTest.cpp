// Updates from a firmware package on the simulated device: a good package
// writes its image for the processor asked for and logs what it is before the
// connection; every refusal ends the job with its one line, and the device
// was sent no erase (nor a connect, nor any block).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bootloader/Requests.h"
#include "jobs/Jobs.h"
#include "tests/bootloader/SimDevice.h"
#include "tests/support/ExpectedLog.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/PackageMaker.h"
#include "tests/support/ParamNames.h"
#include "tests/support/RecordingWindow.h"

namespace {

using param_names::PrintTo;

// The image has to stay longer than 100 bytes, because the ImageByteChanged row flips byte 100 of
// it.
const std::vector<std::uint8_t> kDspImage = PatternBytes(1025);
const std::vector<std::uint8_t> kUiImage = PatternBytes(700);

// The requests of reading the identity record as Detect reads it.
std::vector<std::string> DetailsRequests() {
  // The order is part of the expectation: tests compare this list element by element with what the
  // device received.
  std::vector<std::string> r = OpenSequence();
  r.push_back("out 10");
  // The raw image test counts requests with exactly this text to show that the record was not
  // read, so the two strings have to change together.
  r.push_back("in 90 n=128");
  return r;
}

// Recognises a request by how its text begins, so it finds an erase whatever follows the code.
bool HasErase(const std::vector<std::string>& requests) {
  return std::any_of(requests.begin(), requests.end(), [](const std::string& r) {
    // Searching backwards from position 0 can match only at the start of the text; the same digits
    // later in a request do not count.
    return r.rfind("out 4D", 0) == 0 || r.rfind("out 7E", 0) == 0;
  });
}

// Each test gets its own device, key and policy, so a row that changes the policy or updates the
// flash cannot affect the next one.
class PackageUpdate : public ::testing::Test {
 protected:
  // Runs one update through the window's request, as a user's choice of file would, and checks on
  // every call, refused or not, that no device handle is left open.
  JobResult Run(Processor processor, const std::string& file) {
    window.SetSelectedFile(file);
    JobRequest request = window.Request();
    // The policy is copied here, so a test has to make its changes to it before calling Run; later
    // ones do not reach the job.
    request.policy = std::make_shared<const UpdatePolicy>(policy);
    const JobResult result = RunUpdateJob(window, processor, request);
    EXPECT_EQ(device.sim.OpenHandleCount(), 0) << "the device is left open";
    return result;
  }
  std::vector<std::string> Lines() { return window.LogLines(); }

  SimDevice device;
  ImageFolder files;
  RecordingWindow window;
  TestKey key = MakeTestKey();
  // Trusts just the fixture's own public key. Members are initialised in the order they are
  // declared, so key has to stay above policy.
  UpdatePolicy policy{{key.pub}};
};

// The package holds both images and the UI one is asked for, so the log, the flash and the result
// all have to speak of the UI image and its version, 2.0.1.8.
TEST_F(PackageUpdate, GoodPackageWritesItsImageAndSaysWhatItIs) {
  const std::string file =
      files.Write("both.vfw", PackSigned(SimPackInput(kDspImage, kUiImage), key.secret).value());
  const JobResult result = Run(Processor::kUi, file);
  ASSERT_EQ(result.outcome, JobOutcome::kSucceeded);
  EXPECT_EQ(Lines(), expected_log::UpdateLog(Processor::kUi, {},
                                             expected_log::PackageCheckLines(
                                                 "2.0.1.8, release 7", KeyIdText(key.pub.id))));
  std::vector<std::uint8_t> flash = device.Firmware().Flash(Processor::kUi);
  // Only the first 700 bytes are compared; whatever the flash holds beyond the end of the image is
  // cut off first.
  flash.resize(kUiImage.size());
  EXPECT_EQ(flash, kUiImage);
  // The identity record is read before anything else; then the update as ever.
  const std::vector<std::string> requests = device.Requests();
  const std::vector<std::string> details = DetailsRequests();
  // The comparison below reads as many requests as details has, so there must be at least that
  // many. Asking for more also shows that the update itself followed the identity read.
  ASSERT_GT(requests.size(), details.size());
  EXPECT_TRUE(std::equal(details.begin(), details.end(), requests.begin()));
  // Stops the test here if the result carries no package, since the next lines dereference it.
  ASSERT_TRUE(result.package.has_value());
  EXPECT_EQ(result.package->versionText, "2.0.1.8");
  EXPECT_EQ(result.keyId, KeyIdText(key.pub.id));
}

// The fixture's policy does not demand a signature, so a raw image passes. It has no manifest to
// compare with the device, hence no identity read and no package lines in the log.
TEST_F(PackageUpdate, RawImageIsWrittenAsBeforeWithoutDetailsRequests) {
  const std::string file = files.Write("raw.bin", kDspImage);
  ASSERT_EQ(Run(Processor::kDsp, file).outcome, JobOutcome::kSucceeded);
  const std::vector<std::string> requests = device.Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "in 90 n=128"), 0);
  EXPECT_EQ(Lines(), expected_log::UpdateLog(Processor::kDsp));
}

// One row of the refusal table: how to make the file, and exactly where and with what words the
// job has to stop.
struct Refusal {
  const char* name;
  Processor processor;
  // Makes the file; may change the policy.
  std::string (*make)(const ImageFolder& files, TestKey& key, UpdatePolicy& policy);
  // The whole last log line, the step's opening text and its outcome together.
  std::string lastLine;
  JobStep step;
  bool readsDetails;  // the identity record was read before the refusal
};

// Signs the input as it is given, so manifest, checksums and signature agree. A row built this way
// is refused for what the package says or who signed it, not for damage.
std::string Package(const ImageFolder& files, const TestKey& key, PackInput input) {
  return files.Write("p.vfw", PackSigned(input, key.secret).value());
}

// Writes the parts without signing again. A part changed after PackageParts was constructed no
// longer fits the others, which is what the damage rows need.
std::string Parts(const ImageFolder& files, const PackageParts& parts) {
  return files.Write("p.vfw", parts.Build());
}

// A package whose manifest text is changed and then signed again by the key:
// what a signer who was shown another text than the program reads would pass.
std::string Resigned(const ImageFolder& files, const TestKey& key,
                     std::string (*change)(std::string manifest)) {
  PackageParts parts(SimPackInput(kDspImage, {}), key);
  parts.manifest = change(parts.manifest);
  // Signing has to come after the change: with the old signature the row would end at "Bad
  // signature!" and never reach the manifest's own checks. The trusted comment is still made from
  // the unchanged input.
  parts.signature = MinisignSign(key.secret, TextBytes(parts.manifest),
                                 PackageTrustedComment(ManifestFor(parts.input)))
                        .value_or("");
  return Parts(files, parts);
}

// The manifest with a second "from" put in front of the first.
std::string Twice(std::string manifest, const std::string& from, const std::string& extra) {
  // The extra text brings its own trailing comma, so the result differs from valid JSON only in
  // the repeated name. If the manifest lacks the searched text, insert throws out_of_range instead
  // of passing an unchanged manifest.
  return manifest.insert(manifest.find(from), extra);
}

class PackageRefusal : public PackageUpdate, public ::testing::WithParamInterface<Refusal> {};

// Checks the outcome, the step, the last line and the full list of requests, so a refusal that
// comes too late fails even if its text is right.
TEST_P(PackageRefusal, EndsWithItsLineAndNoErase) {
  const Refusal& r = GetParam();
  // The row's function may change the policy, so it has to run before Run takes its copy.
  const std::string file = r.make(files, key, policy);
  const JobResult result = Run(r.processor, file);
  EXPECT_EQ(result.outcome, JobOutcome::kFailed);
  EXPECT_EQ(result.stoppedAt, r.step);
  // Guards the call to back() below, which is undefined on an empty vector.
  ASSERT_FALSE(Lines().empty());
  EXPECT_EQ(Lines().back(), r.lastLine);
  const std::vector<std::string> requests = device.Requests();
  EXPECT_FALSE(HasErase(requests));
  // Stricter than the erase check above: the list must equal the identity read, or be empty when
  // the refusal needs nothing from the device. A stray connect or block would fail here.
  EXPECT_EQ(requests, r.readsDetails ? DetailsRequests() : std::vector<std::string>{})
      << "only the identity record may be read";
}

// The last field of each row follows from the step: file and package checks end with no request
// sent, while device and version checks need the identity record first.
INSTANTIATE_TEST_SUITE_P(
    Table, PackageRefusal,
    ::testing::Values(
        Refusal{"DspImageForUpdateUi", Processor::kUi,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  return Package(f, k, SimPackInput(kDspImage, {}));
                },
                "Check package...No UI image!", JobStep::kCheckPackage, false},
        Refusal{"UiImageForUpdateDsp", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  return Package(f, k, SimPackInput({}, kUiImage));
                },
                "Check package...No DSP image!", JobStep::kCheckPackage, false},
        Refusal{"OtherHardwareVersion", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  PackInput in = SimPackInput(kDspImage, {});
                  // Changed before signing, so the package is valid and only the comparison with
                  // the device's record can refuse it.
                  in.hardware = {"1.0"};
                  return Package(f, k, in);
                },
                "Check device...Wrong hardware version!", JobStep::kCheckDevice, true},
        Refusal{"OtherDevice", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  PackInput in = SimPackInput(kDspImage, {});
                  in.device = "Vela bootloader, ORBIS 2015";
                  return Package(f, k, in);
                },
                "Check device...Wrong device!", JobStep::kCheckDevice, true},
        Refusal{"ImageByteChanged", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  PackageParts parts(SimPackInput(kDspImage, {}), k);
                  // The manifest already holds the checksum of the old bytes. The signature covers
                  // the manifest text and still verifies, so the checksum alone has to catch the
                  // flipped bit.
                  parts.input.images[0].bytes[100] ^= 0x01;
                  return Parts(f, parts);
                },
                "Check package...Checksum mismatch!", JobStep::kCheckPackage, false},
        Refusal{"ManifestChangedAfterSigning", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  PackageParts parts(SimPackInput(kDspImage, {}), k);
                  // Both texts are 9 characters long and the manifest stays well formed, so only
                  // the signature can tell that it was changed.
                  parts.manifest.replace(parts.manifest.find("1.2.3.5 r"), 9, "9.2.3.5 r");
                  return Parts(f, parts);
                },
                "Check package...Bad signature!", JobStep::kCheckPackage, false},
        Refusal{"TrustedCommentChanged", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  PackageParts parts(SimPackInput(kDspImage, {}), k);
                  // Manifest and images are untouched here: the trusted comment has to be verified
                  // as well, or this package would pass.
                  parts.signature.replace(parts.signature.find("release 7"), 9, "release 9");
                  return Parts(f, parts);
                },
                "Check package...Bad signature!", JobStep::kCheckPackage, false},
        Refusal{"UnknownKey", Processor::kDsp,
                [](const ImageFolder& f, TestKey&, UpdatePolicy&) {
                  return Package(f, MakeTestKey(), SimPackInput(kDspImage, {}));
                },
                "Check package...Untrusted key!", JobStep::kCheckPackage, false},
        Refusal{"UntrustedKeyClaimingTrustedId", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  TestKey other = MakeTestKey();
                  // With the trusted id the key lookup succeeds, and the check then fails against
                  // the real public key. That is why the line is "Bad signature!" and not
                  // "Untrusted key!".
                  other.secret.id = k.secret.id;
                  return Package(f, other, SimPackInput(kDspImage, {}));
                },
                "Check package...Bad signature!", JobStep::kCheckPackage, false},
        Refusal{"NoTrustedKeyAtAll", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy& p) {
                  // The package is properly signed by the fixture's key; with an empty list even
                  // that key counts as unknown.
                  p.trustedKeys.clear();
                  return Package(f, k, SimPackInput(kDspImage, {}));
                },
                "Check package...Untrusted key!", JobStep::kCheckPackage, false},
        Refusal{"RawImageUnderRequireSigned", Processor::kDsp,
                [](const ImageFolder& f, TestKey&, UpdatePolicy& p) {
                  p.requireSigned = true;
                  return f.Write("raw.bin", kDspImage);
                },
                "Check file selection...Not a signed package!", JobStep::kFileSelection, false},
        Refusal{"Downgrade", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  return Package(f, k, SimPackInput(kDspImage, {}, "1.2.3.3 r"));
                },
                "Check version...Older than installed!", JobStep::kCheckVersion, true},
        Refusal{"SameVersion", Processor::kUi,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  return Package(f, k, SimPackInput({}, kUiImage, "1.2.3.5 r", "2.0.1.7"));
                },
                "Check version...Already installed!", JobStep::kCheckVersion, true},
        Refusal{"DowngradeAllowsNoReinstall", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy& p) {
                  p.allowOlder = true;
                  return Package(f, k, SimPackInput(kDspImage, {}, "1.2.3.4 r"));
                },
                "Check version...Already installed!", JobStep::kCheckVersion, true},
        Refusal{"NotATarArchive", Processor::kDsp,
                [](const ImageFolder& f, TestKey&, UpdatePolicy&) {
                  // The same bytes are accepted as raw.bin in the raw image test. Under the
                  // package's file name they are judged as a package and do not fall back to a raw
                  // image.
                  return f.Write("p.vfw", kDspImage);
                },
                "Check package...Not a package!", JobStep::kCheckPackage, false},
        Refusal{"ManifestNulThenSecondManifest", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  return Resigned(f, k, [](std::string m) {
                    std::string second = m;
                    second.replace(second.find("1.2.3.5 r"), 9, "9.9.9.9 r");
                    return m + std::string("\0\x1b[2J\x1b[H", 8) + second;
                  });
                },
                "Check package...Bad manifest!", JobStep::kCheckPackage, false},
        Refusal{"ManifestTextAfterValue", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  return Resigned(f, k, [](std::string m) { return m + "{}"; });
                },
                "Check package...Bad manifest!", JobStep::kCheckPackage, false},
        Refusal{"ManifestDeviceTwice", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  return Resigned(f, k, [](std::string m) {
                    // The added name comes first and the true one second, so parsers that keep the
                    // first or the last would disagree about the device. The repeat itself is
                    // refused, before any device is read.
                    return Twice(m, "\"device\"", "\"device\": \"Vela bootloader, ORBIS 2015\",");
                  });
                },
                "Check package...Bad manifest!", JobStep::kCheckPackage, false},
        Refusal{"ManifestDspImageTwice", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  return Resigned(f, k, [](std::string m) {
                    const std::size_t at = m.find("\"dsp\"");
                    // Takes the entry up to the first closing brace, so this works only while the
                    // "dsp" object contains no nested object.
                    const std::size_t end = m.find('}', at);
                    return m.insert(at, m.substr(at, end + 1 - at) + ",");
                  });
                },
                "Check package...Bad manifest!", JobStep::kCheckPackage, false},
        Refusal{"ManifestImageVersionTwice", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  return Resigned(f, k, [](std::string m) {
                    return Twice(m, "\"version\"", "\"version\": \"9.9.9.9 r\",");
                  });
                },
                "Check package...Bad manifest!", JobStep::kCheckPackage, false},
        // A key that shares only the first half of the trusted key's id is
        // another key: no trusted key is found, not a bad signature.
        Refusal{"KeySharingHalfTheTrustedId", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  TestKey other = MakeTestKey();
                  std::copy(k.secret.id.begin(), k.secret.id.begin() + 4, other.secret.id.begin());
                  // Flipping a bit of the trusted id's last byte makes the two ids differ for
                  // certain, even if the new key happened to share that byte.
                  other.secret.id[7] = static_cast<std::uint8_t>(k.secret.id[7] ^ 0x01);
                  return Package(f, other, SimPackInput(kDspImage, {}));
                },
                "Check package...Untrusted key!", JobStep::kCheckPackage, false},
        // Every number counts: the first one most of all.
        Refusal{"DowngradeInTheFirstNumber", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy&) {
                  return Package(f, k, SimPackInput(kDspImage, {}, "0.9.9.9 r"));
                },
                "Check version...Older than installed!", JobStep::kCheckVersion, true},
        // --allow-older takes an older build, never another device's package.
        Refusal{"OtherDeviceUnderAllowOlder", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy& p) {
                  p.allowOlder = true;
                  PackInput in = SimPackInput(kDspImage, {}, "1.0.0.0 r");
                  in.device = "Vela bootloader, ORBIS 2015";
                  return Package(f, k, in);
                },
                "Check device...Wrong device!", JobStep::kCheckDevice, true},
        Refusal{"OtherHardwareUnderAllowOlder", Processor::kDsp,
                [](const ImageFolder& f, TestKey& k, UpdatePolicy& p) {
                  p.allowOlder = true;
                  // Both permissions are given, which shows that neither of them loosens the
                  // hardware check.
                  p.allowReinstall = true;
                  PackInput in = SimPackInput(kDspImage, {}, "1.0.0.0 r");
                  in.hardware = {"1.0"};
                  return Package(f, k, in);
                },
                "Check device...Wrong hardware version!", JobStep::kCheckDevice, true}),
    param_names::ByName());

// One row of the accepted cases: the versions packed, the permissions given and the version line
// they should lead to.
struct Allowed {
  const char* name;
  Processor processor;
  // Both versions go into the package, but the one that counts is that of the processor being
  // updated.
  std::string dspVersion, uiVersion;
  bool allowOlder, allowReinstall;
  std::string versionLine;
};

class PackageAllowed : public PackageUpdate, public ::testing::WithParamInterface<Allowed> {};

TEST_P(PackageAllowed, WritesWhenAskedFor) {
  const Allowed& a = GetParam();
  // Set before Run, which copies the policy into the request.
  policy.allowOlder = a.allowOlder;
  policy.allowReinstall = a.allowReinstall;
  const std::string file = files.Write(
      "p.vfw",
      PackSigned(SimPackInput(kDspImage, kUiImage, a.dspVersion, a.uiVersion), key.secret).value());
  EXPECT_EQ(Run(a.processor, file).outcome, JobOutcome::kSucceeded);
  EXPECT_NE(std::find(Lines().begin(), Lines().end(), a.versionLine), Lines().end())
      << ::testing::PrintToString(Lines());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackageAllowed,
    ::testing::Values(Allowed{"DowngradeWithAllowOlder", Processor::kDsp, "1.1.9.9 r", "2.0.1.8",
                              true, false, "Check version...Older, allowed."},
                      Allowed{"ReinstallWithAllowReinstall", Processor::kUi, "1.2.3.5 r", "2.0.1.7",
                              false, true, "Check version...Same, allowed."},
                      Allowed{"NewerNeedsNothing", Processor::kDsp, "1.2.4.0 d", "2.0.1.7", false,
                              false, "Check version...Done."}),
    param_names::ByName());

}  // namespace
