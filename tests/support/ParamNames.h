#pragma once

// Value parameters print as their names in test listings. GoogleTest finds
// PrintTo by argument-dependent lookup, so a test file whose parameter types sit
// in its anonymous namespace pulls this in there:
//
//   namespace {
//   using param_names::PrintTo;
//   ...

#include <ostream>
#include <string>

namespace param_names {

template <typename T>
requires requires(const T& t) {
  t.name;
}
void PrintTo(const T& c, std::ostream* os) {
  *os << c.name;
}

// A test-name generator for INSTANTIATE_TEST_SUITE_P: the parameter's name.
struct ByName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

}  // namespace param_names
