#include "support/agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/env.h"
#include "platform/files.h"

extern char** environ;

namespace nimbrel::e2e {
namespace {

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) {
    if (v.empty()) {
      merged.erase(k);
    } else {
      merged[k] = v;
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
  return out;
}

int spawnAgent(const AgentHome& home, const std::vector<std::string>& args, const std::string& stdinPath,
               const std::string& outPath, const std::string& errPath) {
  std::vector<std::string> env = environmentWith(home.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bin = NIMBREL_AGENT_BIN;
  std::vector<std::string> argvStore{bin};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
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
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  f.status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  f.out = platform::readFile(outPath).value;
  f.err = platform::readFile(errPath).value;
  return f;
}

}  // namespace

AgentHome::AgentHome() {
  EXPECT_TRUE(isOk(platform::makeDirs(dataDir())));
  env["ProgramData"] = dir.path();
  env["NIMBREL_CONFIG"] = "";
  env["NIMBREL_HOSTS"] = hostsPath();
  env["NIMBREL_DRYRUN"] = "1";
  env["NIMBREL_SKIP_ELEVATE"] = "1";
  env["NIMBREL_NO_AUTOUPDATE"] = "1";
}

std::string AgentHome::dataDir() const { return platform::joinPath(dir.path(), "Nimbrel"); }
std::string AgentHome::configPath() const { return file("agent.json"); }
std::string AgentHome::hostsPath() const { return dir.file("hosts"); }
std::string AgentHome::file(const std::string& name) const { return platform::joinPath(dataDir(), name); }

Finished AgentHome::run(const std::vector<std::string>& args, const std::string& stdinText,
                        std::chrono::seconds limit) const {
  const std::string in = dir.file("stdin.txt"), out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
  EXPECT_TRUE(isOk(platform::writeFile(in, stdinText)));
  int pid = spawnAgent(*this, args, in, out, err);
  if (pid < 0) return {};
  return collect(pid, out, err, limit);
}

AgentProcess::AgentProcess(const AgentHome& home, const std::vector<std::string>& args) {
  outPath_ = home.dir.file("run-stdout.txt");
  errPath_ = home.dir.file("run-stderr.txt");
  EXPECT_TRUE(isOk(platform::writeFile(home.dir.file("run-stdin.txt"), "")));
  pid_ = spawnAgent(home, args, home.dir.file("run-stdin.txt"), outPath_, errPath_);
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0 && !done_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

void AgentProcess::signal(int sig) {
  if (pid_ > 0 && !done_) ::kill(pid_, sig);
}

bool AgentProcess::running() {
  if (done_ || pid_ <= 0) return false;
  int status;
  int rc = ::waitpid(pid_, &status, WNOHANG);
  if (rc == pid_) {
    done_ = true;
    result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result_.out = platform::readFile(outPath_).value;
    result_.err = platform::readFile(errPath_).value;
    return false;
  }
  return true;
}

Finished AgentProcess::wait(std::chrono::seconds limit) {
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
  return condition();
}

}  // namespace nimbrel::e2e
