/*
 * Starts the agent as a child process, directly or through the Wine runner, and gathers its exit
 * status and output. One-shot runs and AgentProcess share one path: environmentFor builds the
 * variables, spawnAgent puts the three standard streams on files in the sandbox, and collect polls
 * for the end and reads those files back. AgentProcess keeps the pid between calls; done_ means
 * the child has been reaped, and from then on the pid is neither signalled nor waited for, because
 * the system may reuse it.
 */
#include "support/agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "platform/env.h"
#include "platform/files.h"

extern char** environ;

namespace nimbrel::e2e {
namespace {

/// The Wine build's program, or empty for the Linux program.
std::string wineAgent() { return platform::getEnv("NIMBREL_E2E_WINE_AGENT"); }

/// Variables that hold a path the agent opens.
bool holdsPath(const std::string& name) { return name == "NIMBREL_CONFIG" || name == "NIMBREL_HOSTS"; }

int spawnAgent(const testing::AgentSandbox& home, const std::vector<std::string>& args, const std::string& stdinPath,
               const std::string& outPath, const std::string& errPath, const std::string& program = "") {
  std::vector<std::string> env = environmentFor(home);
  std::vector<char*> envp;
  // envp holds pointers into the strings of env, so env must stay alive and unchanged until the
  // spawn returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvStore;
  if (underWine()) {
    argvStore = {NIMBREL_WINE_RUN, program.empty() ? agentProgram() : program};
  } else {
    argvStore = {program.empty() ? agentProgram() : program};
  }
  // All arguments go in before any pointer is taken: growing argvStore later could move its
  // strings and leave argv dangling.
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A group of its own, so a test can end the agent together with every process it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own pid the group id, which is what lets killGroup address the group
  // as -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argvStore[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

/// The mingw C runtime writes text-mode streams with "\r\n", as on real Windows.
std::string output(const std::string& path) {
  std::string text = platform::readFile(path).value;
  if (!underWine()) return text;
  std::string plain;
  // Only a carriage return directly before a line feed is dropped: "a\r\nb\r" becomes "a\nb\r".
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
  return plain;
}

Finished collect(int pid, const std::string& outPath, const std::string& errPath, std::chrono::seconds limit) {
  Finished f;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    int rc = ::waitpid(pid, &status, WNOHANG);
    if (rc == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // Replaces the reaped status, so a child that exits just before the kill still counts as
      // timed out.
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  f.status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  f.out = output(outPath);
  f.err = output(errPath);
  return f;
}

}  // namespace

std::vector<std::string> environmentFor(const testing::AgentSandbox& home) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : home.agentEnv) {
    // An empty value in agentEnv removes the inherited variable; that is how a test unsets one.
    if (v.empty()) {
      merged.erase(k);
    } else {
      merged[k] = v;
    }
  }
  if (underWine()) {
    // Wine rebuilds ProgramData from its prefix at every start, so the data folder is
    // named through the state file's path instead.
    if (merged["NIMBREL_CONFIG"].empty()) merged["NIMBREL_CONFIG"] = home.configPath();
    // Runs after the default is filled in, so that path is converted too.
    for (auto& [k, v] : merged)
      if (holdsPath(k)) v = agentPath(v);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : merged)
    if (!v.empty()) out.push_back(k + "=" + v);
  return out;
}

bool underWine() { return !wineAgent().empty(); }

std::string agentProgram() { return underWine() ? wineAgent() : std::string(NIMBREL_AGENT_BIN); }

std::string agentPath(const std::string& path) {
  // A converted path no longer starts with '/', so converting it a second time changes nothing.
  if (!underWine() || path.empty() || path[0] != '/') return path;
  std::string windows = "Z:" + path;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

Finished runAgent(const testing::AgentSandbox& home, const std::vector<std::string>& args, const std::string& stdinText,
                  std::chrono::seconds limit) {
  const std::string in = home.dir.file("stdin.txt"), out = home.dir.file("stdout.txt"),
                    err = home.dir.file("stderr.txt");
  EXPECT_TRUE(isOk(platform::writeFile(in, stdinText)));
  int pid = spawnAgent(home, args, in, out, err);
  // A default Finished carries status -1, so a failed start looks like a run that was killed.
  if (pid < 0) return {};
  return collect(pid, out, err, limit);
}

Finished runAgentAt(const std::string& program, const testing::AgentSandbox& home, const std::vector<std::string>& args,
                    const std::string& stdinText, std::chrono::seconds limit) {
  const std::string in = home.dir.file("stdin.txt"), out = home.dir.file("stdout.txt"),
                    err = home.dir.file("stderr.txt");
  EXPECT_TRUE(isOk(platform::writeFile(in, stdinText)));
  int pid = spawnAgent(home, args, in, out, err, program);
  if (pid < 0) return {};
  return collect(pid, out, err, limit);
}

AgentProcess::AgentProcess(const testing::AgentSandbox& home, const std::vector<std::string>& args,
                           const std::string& program) {
  // File names differ from those of runAgent, so a one-shot command in the same home does not
  // overwrite the output of an agent still running.
  outPath_ = home.dir.file("run-stdout.txt");
  errPath_ = home.dir.file("run-stderr.txt");
  EXPECT_TRUE(isOk(platform::writeFile(home.dir.file("run-stdin.txt"), "")));
  pid_ = spawnAgent(home, args, home.dir.file("run-stdin.txt"), outPath_, errPath_, program);
}

void AgentProcess::killGroup() {
  // Without this check a failed spawn's -1 would be negated to 1 and the signal would go to
  // process 1.
  if (pid_ <= 0 || done_) return;
  ::kill(-pid_, SIGKILL);
  int status;
  ::waitpid(pid_, &status, 0);
  done_ = true;
}

AgentProcess::~AgentProcess() {
  // A test that leaves early must not leave the agent running or as a zombie.
  if (pid_ > 0 && !done_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

void AgentProcess::stop() {
  if (pid_ > 0 && !done_) ::kill(pid_, underWine() ? SIGINT : SIGTERM);
}

bool AgentProcess::running() {
  if (done_ || pid_ <= 0) return false;
  int status;
  int rc = ::waitpid(pid_, &status, WNOHANG);
  // waitpid hands out an exit status only once, so the result is stored here for a later wait().
  if (rc == pid_) {
    done_ = true;
    result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result_.out = output(outPath_);
    result_.err = output(errPath_);
    return false;
  }
  return true;
}

Finished AgentProcess::wait(std::chrono::seconds limit) {
  // Later calls repeat the first result, even when that was a timeout.
  if (done_) return result_;
  result_ = collect(pid_, outPath_, errPath_, limit);
  done_ = true;
  return result_;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last check, since the condition may have come true during the final sleep; it also gives a
  // zero limit one try.
  return condition();
}

}  // namespace nimbrel::e2e
