/*
 * Runs a program on our own output and waits for it by polling, up to a time limit. The child
 * leads a new process group, which is killed as a whole when the limit passes. The child is reaped
 * before its status is turned into the result.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console_child.h"
#include "platform/errno_posix.h"

extern char** environ;

namespace nimbrel::platform {

Status runInConsole(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  // A relative path would be taken from the current folder, which may be anyone's.
  if (program.empty() || program.front() != '/')
    return Error("exec: \"" + program + "\": not a full path", ErrorKind::NotFound);
  // Text still in our buffers would otherwise appear after the child's lines, as the child writes
  // to the same descriptors.
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // A group of its own, so that the time limit ends the child and all it started at once.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which is why the kill below can use
  // -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (errnoKind(rc) == ErrorKind::NotFound)
    return Error("exec: \"" + program + "\": executable file not found", ErrorKind::NotFound);
  if (rc != 0) return errnoError("fork/exec " + program, rc);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool timedOut = false;
  for (;;) {
    // The child is checked before the deadline, so one that has already ended is judged by its
    // status even when the limit has just passed.
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      ::kill(-pid, SIGKILL);
      // SIGKILL cannot be caught, so this wait without a limit is short; it keeps the child from
      // staying a zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    ::poll(nullptr, 0, 20);
  }
  if (timedOut) return Error("killed after time-out", ErrorKind::TimedOut);
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) != 0) return Error("exit status " + std::to_string(WEXITSTATUS(status)));
    return ok();
  }
  if (WIFSIGNALED(status)) return Error(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
  return Error("exec " + program + ": no exit status");
}

}  // namespace nimbrel::platform
