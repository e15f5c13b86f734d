#include "station/StationImage.h"

#include <filesystem>
#include <system_error>

#include "jobs/FirmwareImage.h"
#include "jobs/UpdateImage.h"

namespace {

const char* ProblemText(ImageProblem problem) {
  switch (problem) {
    case ImageProblem::kMissing:
      return "no such file";
    case ImageProblem::kFolder:
      return "it is a folder";
    case ImageProblem::kNotAFile:
      return "it is not a regular file";
    case ImageProblem::kEmpty:
      return "the file is empty";
    case ImageProblem::kTooLarge:
      return "it does not fit the processor's address range";
    case ImageProblem::kNoMemory:
      return "no memory to hold it";
    case ImageProblem::kPackageTooLarge:
      return "it is too large for a firmware package";
    case ImageProblem::kNone:
    case ImageProblem::kUnreadable:
    case ImageProblem::kReadShort:
      break;
  }
  return "it cannot be read";
}

}  // namespace

StationImageChoice ChooseStationImage(const std::string& file, Processor processor,
                                      const UpdatePolicy& policy) {
  StationImageChoice choice;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  choice.path = ec ? file : absolute.string();
  // Checked once here, so a bad file stops the station before any unit is
  // erased, instead of failing every unit in turn.
  auto chosen = std::make_shared<const ImageChoice>(
      ChooseUpdateImage(choice.path, processor, ImageRoom(processor), policy));
  if (!chosen->loaded) {
    choice.reason =
        "cannot use the image '" + file + "': " +
        (chosen->detail.empty() ? std::string(ProblemText(chosen->load.problem)) : chosen->detail);
    return choice;
  }
  if (chosen->refusal != UpdateRefusal::kNone) {
    choice.reason = "cannot use the image '" + file + "': " + chosen->detail;
    return choice;
  }
  choice.ok = true;
  choice.chosen = std::move(chosen);
  return choice;
}
