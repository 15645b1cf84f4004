#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fd_posix.h"
#include "platform/process.h"

extern char** environ;

namespace nimbrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often a run without a time limit looks at its stop request.
constexpr std::chrono::milliseconds kStopPoll{100};
// After the child ended by itself its output is already in the pipe, waiting to be read; a
// process it left behind that holds the pipe open gets no longer than this.
constexpr int kReaderAfterExitMs = 500;

std::vector<char*> argvFor(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

std::string startError(const std::string& program, int err) {
  if (err == ENOENT) return "exec: \"" + program + "\": executable file not found in $PATH";
  return "fork/exec " + program + ": " + errnoText(err);
}

// Why a run was cut short, if it was.
enum class Cut { No, TimeLimit, Stop };

class Watch {
 public:
  explicit Watch(const RunLimit& limit)
      : limit_(limit), deadline_(Clock::now() + limit.timeLimit.value_or(std::chrono::milliseconds::zero())) {}

  Cut cut() const {
    if (limit_.timeLimit && Clock::now() >= deadline_) return Cut::TimeLimit;
    if (limit_.stopRequested && limit_.stopRequested()) return Cut::Stop;
    return Cut::No;
  }
  /// Milliseconds to wait before looking again; -1 for "until something happens".
  int nextWaitMs() const {
    auto wait = Clock::duration::max();
    if (limit_.timeLimit) wait = std::max(deadline_ - Clock::now(), Clock::duration::zero());
    if (limit_.stopRequested) wait = std::min<Clock::duration>(wait, kStopPoll);
    if (wait == Clock::duration::max()) return -1;
    // Rounded up, so the wait never ends just before the deadline and spins.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
  }

 private:
  const RunLimit& limit_;
  Clock::time_point deadline_;
};

// True once the child has ended; it is left unreaped, so its process-group number cannot
// be given to another process while we still signal the group.
bool childEnded(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid == pid;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const RunLimit& limit,
                         const ProcessOptions& options) {
  const std::string& shown = options.name.empty() ? program : options.name;
  ProcessResult result;
  // A relative path would be taken from the current folder, which may be anyone's.
  if (program.empty() || program.front() != '/') {
    result.status = Error("exec: \"" + shown + "\": not a full path", ErrorKind::NotFound);
    return result;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.status = errnoError("pipe", errno);
    return result;
  }
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  // A group of its own, so that a deadline can end the child and all it started at once.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  auto argv = argvFor(program, args);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  writeEnd.reset();
  if (rc != 0) {
    result.status = Error(startError(shown, rc), errnoKind(rc));
    return result;
  }
  result.started = true;
  Watch watch(limit);
  Cut cut = Cut::No;
  char buf[8192];
  // Read until every holder of the pipe has closed it or the child has ended, whichever comes
  // first: a process the child left behind may hold the pipe long after, and it is killed
  // with the group anyway. The child's end is seen through a process descriptor; without one
  // (kernels before 5.3) the pipe's end is waited for. Then wait for the child itself: a
  // child may close its output and run on. Both waits end at the deadline or a stop.
  UniqueFd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const int childFd = child.get();
  bool childGone = false;
  for (;;) {
    if ((cut = watch.cut()) != Cut::No) break;
    pollfd p[2] = {{readEnd.get(), POLLIN, 0}, {childFd, POLLIN, 0}};
    int waitMs = watch.nextWaitMs();
    if (childGone && (waitMs < 0 || waitMs > kReaderAfterExitMs)) waitMs = kReaderAfterExitMs;
    int pr = ::poll(p, childFd >= 0 && !childGone ? 2 : 1, waitMs);
    if (pr < 0) continue;
    if (pr == 0) {
      if (childGone) break;  // nothing more from the child; the pipe's other holders go with the group
      continue;
    }
    if (p[1].revents != 0 && !childGone) {
      childGone = true;
      ::kill(-pid, SIGKILL);  // what the child left running in its group; its own output stays readable
    }
    if (p[0].revents == 0) continue;
    ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  readEnd.reset();
  child.reset();
  while (cut == Cut::No && !childEnded(pid)) {
    if ((cut = watch.cut()) != Cut::No) break;
    int waitMs = watch.nextWaitMs();
    ::poll(nullptr, 0, waitMs < 0 || waitMs > 20 ? 20 : waitMs);
  }
  // Whatever the child left running in its group goes with it.
  ::kill(-pid, SIGKILL);
  if (cut != Cut::No) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (cut == Cut::TimeLimit) {
    result.status = Error("killed after time-out", ErrorKind::TimedOut);
  } else if (cut == Cut::Stop) {
    result.status = Error("stopped", ErrorKind::Stopped);
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
    if (result.exitCode != 0) result.status = Error("exit status " + std::to_string(result.exitCode));
  } else if (WIFSIGNALED(status)) {
    result.status = Error(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
  }
  return result;
}

Status startDetached(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  auto argv = argvFor(program, args);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error(startError(program, rc));
  return ok();
}

}  // namespace nimbrel::platform
