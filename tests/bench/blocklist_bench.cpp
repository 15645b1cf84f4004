// Time and memory of enforcing a block list in the hosts file: a first apply into an empty
// hosts file and an unchanged re-apply, for the public basic block list and for a synthetic
// list of 100,000 domains. Prints figures; never fails on a number.
//
//   blocklist_bench [DATA]      DATA: blocklist-basic-hosts.txt or the folder holding it
//                               (default: ../shared/data beside the repository)
//
// Each list runs in a child process of its own (the program starts itself with --case), so
// the peak resident memory of one list is not inflated by the other.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "protection/hosts_file.h"

extern char** environ;

namespace {

// A benchmark whose set-up fails measures nothing: stop with the reason.
void must(const nimbrel::Status& status) {
  if (status.ok()) return;
  std::fprintf(stderr, "set-up failed: %s\n", status.message().c_str());
  std::exit(1);
}

using Clock = std::chrono::steady_clock;
using nimbrel::Config;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(f, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  }
  return -1;
}

// Starts the peak (VmHWM) anew from the current resident size.
void resetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}

double mib(long kib) { return kib / 1024.0; }

std::vector<std::string> domainsFromHostsFormat(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string name = line.substr(blank + 1);
    while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

std::vector<std::string> syntheticDomains(size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    out.push_back("tracker-" + std::to_string(i * 7919 % 1000003) + ".ads-network" + std::to_string(i % 97) +
                  ".example");
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int runCase(const std::string& name, const std::string& dataFile) {
  std::vector<std::string> domains = name == "basic" ? domainsFromHostsFormat(dataFile) : syntheticDomains(100000);
  if (domains.empty()) {
    // Missing data is no reason to fail the run: the synthetic case still measures.
    std::printf("basic block list: skipped, no domains read from %s\n", dataFile.c_str());
    return 0;
  }
  const std::string dir = nimbrel::platform::joinPath(nimbrel::platform::tempDir(),
                                                      "nimbrel-bench-" + std::to_string(::getpid()));
  must(nimbrel::platform::makeDirs(dir));
  const std::string hosts = nimbrel::platform::joinPath(dir, "hosts");
  nimbrel::platform::setEnv("NIMBREL_HOSTS", hosts);
  const std::string userPart =
      "# Copyright (c) 1993-2009 Microsoft Corp.\r\n#\r\n127.0.0.1       localhost\r\n::1             localhost\r\n";

  const long listRss = statusKiB("VmRSS");
  resetPeak();

  // First apply: a hosts file without a section, as on a computer that never had the list.
  const int firstRuns = 5, againRuns = 10;
  std::vector<double> first, again, build, rewrite;
  Config config;
  for (int r = 0; r < firstRuns; ++r) {
    must(nimbrel::platform::writeFile(hosts, userPart));
    auto t = Clock::now();
    if (auto err = nimbrel::applyHosts(config, domains); !err.ok()) {
      std::fprintf(stderr, "blocklist_bench: %s\n", err.message().c_str());
      return 1;
    }
    first.push_back(msSince(t));
  }
  const long firstPeak = statusKiB("VmHWM");
  resetPeak();
  for (int r = 0; r < againRuns; ++r) {
    auto t = Clock::now();
    must(nimbrel::applyHosts(config, domains));
    again.push_back(msSince(t));
  }
  const long againPeak = statusKiB("VmHWM");
  // Where the time goes, without the file system.
  auto current = nimbrel::platform::readFile(hosts).value;
  for (int r = 0; r < againRuns; ++r) {
    auto t = Clock::now();
    nimbrel::BlockEntries e = nimbrel::buildBlockEntries(domains, "");
    build.push_back(msSince(t));
    t = Clock::now();
    std::string next = nimbrel::rewriteHostsText(current, e);
    rewrite.push_back(msSince(t));
  }

  std::printf("%-28s %7zu domains -> %7lld taken, hosts file %.1f MiB\n",
              name == "basic" ? "basic block list" : "synthetic 100,000", domains.size(),
              static_cast<long long>(config.blockedDomains), current.size() / 1048576.0);
  std::printf("  first apply      median %7.2f ms  min %7.2f ms  (target <= 60 ms for 100,000)\n", median(first),
              *std::min_element(first.begin(), first.end()));
  std::printf("  unchanged apply  median %7.2f ms  min %7.2f ms  (target <= 25 ms)\n", median(again),
              *std::min_element(again.begin(), again.end()));
  std::printf("    of which: entries %.2f ms, text %.2f ms (medians, no file access)\n", median(build),
              median(rewrite));
  std::printf(
      "  resident memory: %.1f MiB with the list loaded; peak %.1f MiB in first apply, %.1f MiB in re-apply; "
      "process peak %.1f MiB (target <= 40 MiB)\n",
      mib(listRss), mib(firstPeak), mib(againPeak), mib(std::max(firstPeak, againPeak)));
  std::printf("  file access (read, temporary file, flush to disk, rename) included; hosts file in %s\n", dir.c_str());
  must(nimbrel::platform::removeFile(hosts));
  ::rmdir(dir.c_str());
  return 0;
}

std::string dataFileFrom(const std::string& arg) {
  auto info = nimbrel::platform::fileInfo(arg);
  if (info && info->isDirectory) return nimbrel::platform::joinPath(arg, "blocklist-basic-hosts.txt");
  return arg;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data = NIMBREL_BENCH_DATA_DIR;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--case" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "-h" || a == "--help") {
      std::printf("usage: %s [blocklist-basic-hosts.txt | folder]\n", argv[0]);
      return 0;
    } else {
      data = a;
    }
  }
  const std::string dataFile = dataFileFrom(data);
  if (!only.empty()) return runCase(only, dataFile);

  std::printf("blocklist_bench: %s\n", dataFile.c_str());
  std::fflush(stdout);
  int status = 0;
  for (const char* name : {"basic", "synthetic"}) {
    std::string self = "/proc/self/exe";
    std::vector<std::string> args = {argv[0], "--case", name, dataFile};
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, cargs.data(), environ) != 0) return 1;
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) status = 1;
  }
  return status;
}
