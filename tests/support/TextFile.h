#pragma once

// A file's whole content, as the tests compare it: bytes as stored, no line
// ending translated; empty when it cannot be read.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text's lines, each without its "\n"; a last line without one is left out.
inline std::vector<std::string> WholeLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}
