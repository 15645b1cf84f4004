/*
 * Starts a program that goes on by itself, hands back its process id in a movable object, and
 * reads this process's own command line. startChildProcess fills in the pid, a move carries it to
 * the new holder, and wait reaps the child and clears it. A pid of 0 means there is nothing to
 * wait for.
 */
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "platform/child_process.h"
#include "platform/errno_posix.h"

extern char** environ;

namespace nimbrel::platform {

ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), handle_(std::exchange(other.handle_, nullptr)) {}
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  pid_ = std::exchange(other.pid_, 0);
  handle_ = std::exchange(other.handle_, nullptr);
  return *this;
}

Result<int> ChildProcess::wait() {
  if (pid_ <= 0) return Error("no child process to wait for");
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    if (r == static_cast<pid_t>(pid_)) break;
    if (r < 0 && errno == EINTR) continue;
    return errnoError("wait for process " + std::to_string(pid_), errno);
  }
  // A reaped pid may be given to another process, so it is forgotten here and a second wait gets
  // an error.
  pid_ = 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

Result<ChildProcess> startChildProcess(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argvText is complete, since a growing vector would move its
  // strings.
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp: the path is used as given, never looked up.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not read.
  if (rc != 0) return errnoError("fork/exec " + program, rc);
  ChildProcess child;
  child.pid_ = pid;
  return Result<ChildProcess>(std::move(child));
}

std::vector<std::string> ownArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    // Each argument ends in a zero byte, so two in a row mean an empty argument, which is kept.
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace nimbrel::platform
