// How long the window program takes to map its window, against the smallest Qt
// program that maps one (MinimalWindow.cpp), both started afresh each run and
// measured from the start of the process to the X server's MapNotify of its
// first top-level window. The two alternate, so that a slow spell of the
// machine falls on both alike.
//
//   build/bench/window/vela-window-map-bench [runs [program]]
//
// runs: of each (default 10); program: the window program to time (default
// the one this build made; another build's, to compare).
//
// Uses DISPLAY when it is set, otherwise an Xvfb of its own. Prints the median
// of each with its quartiles (on a busy machine one run strays far), the ratio
// of the medians and whether it meets the target (at most 1.3); the exit status
// is 0 when it does, 1 when not.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef VELA_WINDOW_PATH
#error "VELA_WINDOW_PATH names the window program"
#endif
#ifndef VELA_MINIMAL_WINDOW_PATH
#error "VELA_MINIMAL_WINDOW_PATH names the minimal Qt window"
#endif

extern char** environ;

namespace {

constexpr double kTargetRatio = 1.3;
constexpr auto kMapTimeout = std::chrono::seconds(20);

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string>& args, const std::string& folder) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The window echoes its log on standard output; the bench prints its own.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// An X server of the bench's own: Xvfb picks a free display and names it.
class OwnServer {
 public:
  bool Start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
  }
  ~OwnServer() {
    if (pid_ > 0) Stop(pid_);
  }

 private:
  pid_t pid_ = -1;
};

// Seconds from the program's start to the map of its first top-level window.
std::optional<double> TimeToMap(xcb_connection_t* x, xcb_window_t root,
                                const std::vector<std::string>& args, const std::string& folder) {
  while (xcb_generic_event_t* stale = xcb_poll_for_event(x)) std::free(stale);
  const Clock::time_point start = Clock::now();
  const pid_t pid = Spawn(args, folder);
  if (pid < 0) return std::nullopt;
  std::optional<double> seconds;
  const int fd = xcb_get_file_descriptor(x);
  while (!seconds && Clock::now() - start < kMapTimeout) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(fd, &ready);
    timeval wait{0, 100000};
    select(fd + 1, &ready, nullptr, nullptr, &wait);
    while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
      if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY && !seconds) {
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        if (map->event == root && !map->override_redirect) {
          seconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
      }
      std::free(event);
    }
  }
  Stop(pid);
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The value a quarter (q = 0.25) or three quarters (0.75) of the way up: how far
// one run strays from the median on a busy machine.
double Quartile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

void PrintTimes(const char* name, const std::vector<double>& seconds) {
  std::printf("  %s: %.1f ms (quartiles %.1f-%.1f)\n", name, Median(seconds) * 1000,
              Quartile(seconds, 0.25) * 1000, Quartile(seconds, 0.75) * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  OwnServer server;
  const char* display = std::getenv("DISPLAY");
  if ((display == nullptr || *display == '\0') && !server.Start()) {
    std::fprintf(stderr, "no DISPLAY, and Xvfb could not be started\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x) != 0) {
    std::fprintf(stderr, "cannot reach the display %s\n", std::getenv("DISPLAY"));
    return 2;
  }
  const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> hold(x, xcb_disconnect);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(x);

  // A folder of its own: the window reads and writes its settings file there.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("vela-window-map-bench." + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::vector<std::string> window{argc > 2 ? argv[2] : VELA_WINDOW_PATH, "--simulate"};
  const std::vector<std::string> minimal{VELA_MINIMAL_WINDOW_PATH};
  std::vector<double> windowTimes;
  std::vector<double> minimalTimes;
  for (int i = 0; i < runs; ++i) {
    const std::optional<double> w = TimeToMap(x, root, window, folder.string());
    const std::optional<double> m = TimeToMap(x, root, minimal, folder.string());
    if (!w || !m) {
      std::fprintf(stderr, "a window did not map within %lld s\n",
                   static_cast<long long>(kMapTimeout.count()));
      std::filesystem::remove_all(folder);
      return 2;
    }
    windowTimes.push_back(*w);
    minimalTimes.push_back(*m);
  }
  std::filesystem::remove_all(folder);
  const double window_ = Median(windowTimes);
  const double minimal_ = Median(minimalTimes);
  const double ratio = window_ / minimal_;
  const bool met = ratio <= kTargetRatio;
  const std::string windowName = window.front() + " --simulate";
  std::printf("time to map, median of %d alternating runs each\n", runs);
  PrintTimes(windowName.c_str(), windowTimes);
  PrintTimes("minimal Qt window", minimalTimes);
  std::printf("  ratio of the medians %.3f, target at most %.1f: %s\n", ratio, kTargetRatio,
              met ? "met" : "MISSED");
  return met ? 0 : 1;
}
