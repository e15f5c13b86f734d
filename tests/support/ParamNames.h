#pragma once

// Value parameters print as their names in test listings. GoogleTest finds
// PrintTo by argument-dependent lookup, so a test file whose parameter types sit
// in its anonymous namespace pulls this in there:
//
//   namespace {
//   using param_names::PrintTo;
//   ...

#include <ostream>

namespace param_names {

template <typename T>
requires requires(const T& t) {
  t.name;
}
void PrintTo(const T& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace param_names
