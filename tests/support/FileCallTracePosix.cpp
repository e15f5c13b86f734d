/*
 * Defines fsync and rename in the test program itself, so that calls bound to these symbols are
 * noted in a shared list and then passed on to the next definition in the lookup order. The list
 * grows only while a FileCallTrace is alive, but the calls are forwarded either way.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "tests/support/FileCallTrace.h"

namespace {

std::atomic<bool> g_fileCallsNoted{false};
std::mutex g_fileCallsMutex;
std::vector<std::string> g_fileCalls;

void NoteFileCall(std::string call) {
  if (!g_fileCallsNoted.load()) return;
  std::lock_guard lock(g_fileCallsMutex);
  g_fileCalls.push_back(std::move(call));
}

std::string PathOfDescriptor(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  // readlink writes no terminator, so the returned count sets the length; on failure descriptor 7
  // is noted as "fd 7".
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "fd " + std::to_string(fd);
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static const Fn next = Next<Fn>("fsync");
  // Noted before the call is made, so one that fails is listed too.
  NoteFileCall("fsync " + PathOfDescriptor(fd));
  return next(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  using Fn = int (*)(const char*, const char*);
  static const Fn next = Next<Fn>("rename");
  NoteFileCall(std::string("rename ") + from + " " + to);
  return next(from, to);
}

FileCallTrace::FileCallTrace() {
  std::lock_guard lock(g_fileCallsMutex);
  g_fileCalls.clear();
  g_fileCallsNoted.store(true);
}

FileCallTrace::~FileCallTrace() {
  g_fileCallsNoted.store(false);
}

std::vector<std::string> FileCallTrace::Calls() const {
  std::lock_guard lock(g_fileCallsMutex);
  return g_fileCalls;
}
