#include <windows.h>

#include <mutex>
#include <string>

#include "tests/support/DebuggerOutputCapture.h"

// Without a debugger attached, OutputDebugStringA announces its text as an
// exception that the system handles itself (and Windows 10 first as a wide one
// that carries the ANSI text too). A vectored handler sees it first, takes the
// text and lets the program go on.
namespace {

constexpr DWORD kPrintException = 0x40010006;      // DBG_PRINTEXCEPTION_C
constexpr DWORD kPrintExceptionWide = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C

std::mutex g_mutex;
std::string g_text;
PVOID g_handler = nullptr;

LONG CALLBACK TakeDebuggerText(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  const char* text = nullptr;
  std::size_t length = 0;
  if (record->ExceptionCode == kPrintException && record->NumberParameters >= 2) {
    length = static_cast<std::size_t>(record->ExceptionInformation[0]);
    text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
  } else if (record->ExceptionCode == kPrintExceptionWide && record->NumberParameters >= 4) {
    length = static_cast<std::size_t>(record->ExceptionInformation[2]);
    text = reinterpret_cast<const char*>(record->ExceptionInformation[3]);
  } else {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (text != nullptr) {
    // The length counts the terminator.
    std::string line(text, length > 0 ? length - 1 : 0);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_text += line + "\n";
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

DebuggerOutputCapture::DebuggerOutputCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_text.clear();
  g_handler = AddVectoredExceptionHandler(1, TakeDebuggerText);
}

DebuggerOutputCapture::~DebuggerOutputCapture() {
  Take();
}

std::string DebuggerOutputCapture::Take() {
  if (!active_) return "";
  active_ = false;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_handler != nullptr) RemoveVectoredExceptionHandler(g_handler);
  g_handler = nullptr;
  std::string text;
  text.swap(g_text);
  return text;
}
