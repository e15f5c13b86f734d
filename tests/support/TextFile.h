#pragma once

// A file's whole content, as the tests compare it: bytes as stored, no line
// ending translated; empty when it cannot be read.

#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
