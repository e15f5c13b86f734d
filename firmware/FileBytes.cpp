/*
 * Reads a whole file into memory after checking its existence, type and size, in that order. Each
 * refusal goes through Refuse, which sets the report and the phrase together; out is replaced only
 * on success.
 */
#include "firmware/FileBytes.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

bool Refuse(FileBytesReport& report, FileBytesProblem problem, std::string& error,
            std::string phrase) {
  report.problem = problem;
  error = std::move(phrase);
  return false;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& out,
                   std::string& error, FileBytesReport* given) {
  FileBytesReport unused;
  FileBytesReport& report = given != nullptr ? *given : unused;
  report = FileBytesReport{};
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  // Tested before ec, which may be set for a missing file as well and would give the vaguer
  // reason.
  if (status.type() == std::filesystem::file_type::not_found) {
    return Refuse(report, FileBytesProblem::kMissing, error, "no such file");
  }
  if (ec) return Refuse(report, FileBytesProblem::kUnreadable, error, "cannot be read");
  if (status.type() == std::filesystem::file_type::directory) {
    return Refuse(report, FileBytesProblem::kFolder, error, "a folder, not a file");
  }
  // Only regular files: a FIFO would wait for a writer.
  if (status.type() != std::filesystem::file_type::regular) {
    return Refuse(report, FileBytesProblem::kNotAFile, error, "not a plain file");
  }
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return Refuse(report, FileBytesProblem::kUnreadable, error, "cannot be read");
  report.size = size;
  // Comes before the buffer is allocated, so maxBytes also bounds the memory taken. A file of
  // exactly maxBytes passes.
  if (size > maxBytes) {
    return Refuse(report, FileBytesProblem::kTooLarge, error,
                  "larger than " + std::to_string(maxBytes) + " bytes");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return Refuse(report, FileBytesProblem::kUnreadable, error, "cannot be read");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  // The file may change after its size was taken: a shorter one fails the read, a longer one still
  // has a byte for peek. An empty file passes.
  if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)) ||
      file.peek() != std::ifstream::traits_type::eof()) {
    return Refuse(report, FileBytesProblem::kReadShort, error, "cannot be read whole");
  }
  out = std::move(bytes);
  return true;
}
