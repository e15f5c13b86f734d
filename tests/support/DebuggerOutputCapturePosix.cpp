#include <gtest/gtest.h>

#include "tests/support/DebuggerOutputCapture.h"

// WriteDebuggerOutput writes one line to standard error here.
DebuggerOutputCapture::DebuggerOutputCapture() {
  testing::internal::CaptureStderr();
}

DebuggerOutputCapture::~DebuggerOutputCapture() {
  Take();
}

std::string DebuggerOutputCapture::Take() {
  if (!active_) return "";
  active_ = false;
  return testing::internal::GetCapturedStderr();
}
