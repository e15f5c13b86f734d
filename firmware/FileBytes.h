#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads a whole regular file of at most maxBytes; false with error set to one
// short phrase otherwise (missing, not a plain file, too large, unreadable).
bool ReadFileBytes(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& out,
                   std::string& error);
