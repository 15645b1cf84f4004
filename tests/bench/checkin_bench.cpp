// Check-in cost: resident memory and CPU time of the background agent.
//   checkin_bench --agent PATH --lab PATH [--data DIR] [--rounds N]
// (1) the real program: `run` against the lab console, resident memory after its first
//     check-in (ten check-ins of the real loop would take minutes at the 15-second floor);
// (2) the same heartbeat code in this process, ten check-ins (--rounds) back to back, each
//     with a command: CPU time per check-in (the first, with the process's one-time start,
//     apart) and the process's resident memory afterwards (under callgrind,
//     --toggle-collect='nimbrel::heartbeat*' counts exactly these); then as many without a
//     command, as most check-ins are;
// (3) the real program at idle between check-ins (`run --interval 3600`), with Advanced
//     Protection off and on: how often each of its threads woke up (context switches from
//     /proc/PID/task/*/status) over NIMBREL_BENCH_IDLE_SECONDS (30 by default; 300 for the
//     five idle minutes that laptops on battery care about).
// Prints figures; never fails on a number.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "checkin/heartbeat.h"
#include "foundation/config.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/test_env.h"

using namespace nimbrel;

namespace {

// The admin calls and the enrolment answer within seconds on loopback.
const platform::RunLimit kChildLimit = platform::RunLimit::after(std::chrono::seconds(60));

std::string argValue(int argc, char** argv, const std::string& name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return {};
}

long statusKiB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

void quiet() {
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  dup2(null, 2);
}

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::string jsonField(const std::string& text, const std::string& key) {
  auto pos = text.find("\"" + key + "\"");
  if (pos == std::string::npos) return {};
  pos = text.find(':', pos);
  auto start = text.find_first_not_of(" \"", pos + 1);
  auto end = text.find_first_of("\",}\n", start);
  return text.substr(start, end - start);
}

/// Context switches (voluntary and not) of each thread of `pid`, by thread id.
std::map<int, long> switchesByThread(pid_t pid) {
  std::map<int, long> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    const int tid = std::atoi(e->d_name);
    if (tid <= 0) continue;
    std::ifstream in(tasks + "/" + e->d_name + "/status");
    std::string line;
    long n = 0;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        n += std::stol(line.substr(line.find(':') + 1));
    }
    out[tid] = n;
  }
  closedir(dir);
  return out;
}

}  // namespace

// The process runner starts programs by full path only.
std::string fullPath(const std::string& path) {
  if (path.empty()) return path;
  char* full = ::realpath(path.c_str(), nullptr);
  if (!full) return "";
  std::string out = full;
  std::free(full);
  return out;
}

int main(int argc, char** argv) {
  const std::string agent = fullPath(argValue(argc, argv, "--agent"));
  const std::string lab = fullPath(argValue(argc, argv, "--lab"));
  if (agent.empty() || lab.empty()) {
    std::fprintf(stderr, "usage: checkin_bench --agent PATH --lab PATH\n");
    return 2;
  }
  // The agent's variables in this process too: the in-process heartbeat is the agent.
  nimbrel::testing::AgentSandbox sandbox;
  for (const auto& [name, value] : sandbox.agentEnv) sandbox.env.set(name, value);
  const std::string home = sandbox.dir.path();

  pid_t console = fork();
  if (console == 0) {
    quiet();
    execl(lab.c_str(), lab.c_str(), "--port-file", (home + "/port").c_str(), (char*)nullptr);
    _exit(127);
  }
  std::string port;
  for (int i = 0; i < 200 && port.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    auto p = platform::readFile(home + "/port");
    if (p.ok() && !p.value.empty() && p.value.back() == '\n') port = p.value.substr(0, p.value.size() - 1);
  }
  const std::string url = "http://127.0.0.1:" + port;
  platform::setEnv("LAB_CONSOLE_URL", url);
  auto admin = [&](const std::vector<std::string>& args) {
    std::vector<std::string> full{"admin"};
    full.insert(full.end(), args.begin(), args.end());
    return platform::runProcess(lab, full, kChildLimit).output;
  };
  const std::string code = jsonField(admin({"code", "Bench Ltd"}), "code");
  auto enrolled = platform::runProcess(agent, {"enroll", "--server", url, "--code", code}, kChildLimit);
  if (!enrolled.status.ok()) {
    std::fprintf(stderr, "enrolment failed: %s\n", enrolled.output.c_str());
    return 1;
  }
  setConfigPath("");
  Config config = loadConfig().value;

  // (1) The real program.
  pid_t run = fork();
  if (run == 0) {
    quiet();
    execl(agent.c_str(), agent.c_str(), "run", "--interval", "15", (char*)nullptr);
    _exit(127);
  }
  for (int i = 0; i < 400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (jsonField(admin({"device", config.deviceId}), "heartbeats") == "1") break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long runRss = statusKiB(run, "VmRSS"), runPeak = statusKiB(run, "VmHWM");
  const long runAnon = statusKiB(run, "RssAnon"), runFile = statusKiB(run, "RssFile");
  kill(run, SIGTERM);
  waitpid(run, nullptr, 0);
  std::printf(
      "agent `run` after its first check-in: resident %.2f MiB (peak %.2f MiB), of which private %.2f MiB "
      "and shared-library pages %.2f MiB; target at most 4 MiB\n",
      runRss / 1024.0, runPeak / 1024.0, runAnon / 1024.0, runFile / 1024.0);

  // (2) Ten check-ins in this process.
  logToFile(sandbox.file("bench.log"));
  const std::string roundsText = argValue(argc, argv, "--rounds");
  const int rounds = roundsText.empty() ? 10 : std::max(1, std::atoi(roundsText.c_str()));
  CheckinState checkin;
  const platform::StopToken never;
  double cpu = 0, first = 0;
  auto wallStart = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    admin({"command", config.deviceId, "PING"});
    double before = cpuSeconds();
    static_cast<void>(heartbeat(config, checkin, never));
    cpu += cpuSeconds() - before;
    if (i == 0) first = cpu;
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  std::printf(
      "heartbeat in-process, %d check-ins with one command each: CPU %.2f ms per check-in (wall %.1f ms "
      "including queueing the commands); resident afterwards %.2f MiB\n",
      rounds, cpu * 1000 / rounds, wall * 1000 / rounds, statusKiB(getpid(), "VmRSS") / 1024.0);
  // The first pays the process's one-time start (libcurl and its TLS library); a resident
  // agent pays it once a day, the later ones every minute.
  if (rounds > 1)
    std::printf("  of which the first %.2f ms, each later one %.2f ms\n", first * 1000,
                (cpu - first) * 1000 / (rounds - 1));
  // Most check-ins bring no command, so no server signature to check.
  double plain = 0;
  for (int i = 0; i < rounds; ++i) {
    double before = cpuSeconds();
    static_cast<void>(heartbeat(config, checkin, never));
    plain += cpuSeconds() - before;
  }
  std::printf("heartbeat in-process, %d check-ins without a command: CPU %.2f ms per check-in\n", rounds,
              plain * 1000 / rounds);

  // (3) Idle wake-ups between check-ins.
  const char* idleText = std::getenv("NIMBREL_BENCH_IDLE_SECONDS");
  const int idleSeconds = idleText && std::atoi(idleText) > 0 ? std::atoi(idleText) : 30;
  for (const bool protect : {false, true}) {
    if (protect) {
      admin({"answer", config.deviceId,
             R"({"protect":{"on":1,"hashes":"","daily":"","start_scan":false,"days":[],"full_day":-1}})"});
    }
    const long before = std::stol("0" + jsonField(admin({"device", config.deviceId}), "heartbeats"));
    pid_t idle = fork();
    if (idle == 0) {
      quiet();
      if (protect) setenv("NIMBREL_PROTECT_DELAY", "1", 1);
      execl(agent.c_str(), agent.c_str(), "run", "--interval", "3600", (char*)nullptr);
      _exit(127);
    }
    for (int i = 0; i < 400; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (std::stol("0" + jsonField(admin({"device", config.deviceId}), "heartbeats")) > before) break;
    }
    // Past the start: the first check-in, the start-up tasks and protection's first pass.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const auto start = switchesByThread(idle);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const auto end = switchesByThread(idle);
    long total = 0, busiest = 0;
    for (const auto& [tid, n] : end) {
      auto was = start.find(tid);
      const long woke = n - (was == start.end() ? 0 : was->second);
      total += woke;
      busiest = std::max(busiest, woke);
    }
    kill(idle, SIGTERM);
    waitpid(idle, nullptr, 0);
    std::printf(
        "idle between check-ins, protection %s, %d s: %zu threads, %ld wake-ups in all (%.2f a minute), the "
        "busiest thread %ld; goal: no thread more often than once a minute\n",
        protect ? "on" : "off", idleSeconds, end.size(), total, total * 60.0 / idleSeconds, busiest);
  }

  kill(console, SIGTERM);
  waitpid(console, nullptr, 0);
  return 0;
}
