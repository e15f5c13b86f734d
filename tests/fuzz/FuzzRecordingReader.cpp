// The recording reader on any text: no crash and no exception out of it, a
// refusal says why, and what it accepts it writes back as lines that
// read again to the same recording.
#include <cstdint>
#include <string>
#include <string_view>

#include "recording/RecordingReader.h"
#include "recording/RecordingWriter.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// The recording as the writer puts it: the header line, then one line per entry.
std::string Written(const ParsedRecording& r) {
  std::string text = FormatHeaderLine(r.header) + "\n";
  for (const RecordedEntry& e : r.entries) text += FormatEntryLine(e) + "\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParsedRecording parsed = ParseRecording(text);
  if (!parsed.ok) {
    FUZZ_REQUIRE(!parsed.error.empty(), "a refusal says why");
    return 0;
  }
  const std::string written = Written(parsed);
  const ParsedRecording again = ParseRecording(written);
  FUZZ_REQUIRE(again.ok, "what the reader accepts, written back, reads again");
  FUZZ_REQUIRE(!again.droppedUnfinishedLine, "written lines are finished");
  FUZZ_REQUIRE(again.entries.size() == parsed.entries.size(), "every entry written back");
  FUZZ_REQUIRE(Written(again) == written, "written back, it reads to the same recording");
  for (const RecordedEntry& e : parsed.entries) {
    FUZZ_REQUIRE(!DescribeRequest(e).empty(), "every request can be named");
  }
  return 0;
}
