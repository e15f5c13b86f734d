/*
 * Runs a program through fork and execv and gathers its standard output and standard error through
 * two pipes. One poll loop reads both, so a child that fills one pipe is not blocked while the
 * parent waits on the other. When the loop ends, the parent closes what is still open and collects
 * the exit status.
 */
#include "tests/support/ChildProcess.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0) return {};
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return {};
  }
  // Everything the child needs is built before fork: after it only exec-safe steps remain.
  std::vector<std::string> env = options.env;
  std::vector<std::string> argvStrings;
  argvStrings.push_back(program);
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    for (std::string& e : env) putenv(e.data());
    if (options.beforeExec) options.beforeExec();
    execv(program.c_str(), argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and stdio buffers inherited
    // from the parent.
    _exit(127);
  }
  // While the parent held a write end itself, read would never report the end of the output.
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return {};
  }

  ChildResult r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    const int ready = poll(fds, 2, options.quietLimitMs < 0 ? -1 : options.quietLimitMs);
    if (ready < 0 || (ready == 0 && options.quietLimitMs >= 0)) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can be read on alone.
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? r.out : r.err).append(buffer, static_cast<std::size_t>(n));
      if (i == 0 && options.onOutput) options.onOutput(r.out, pid);
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}
