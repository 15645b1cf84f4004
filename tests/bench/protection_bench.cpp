// Fingerprint set, cached list and file hashing figures. Prints; never fails on a number.
//   build/linux-release/tests/bench/protection_bench [DATA_DIR] [RUNS]
// Targets: at most 40 bytes per entry and 50 ms to load 230,000 entries; hashing at least
// 0.8 times as fast as sha256sum on the same files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "checkin/status_file.h"
#include "foundation/crypto.h"
#include "foundation/paths.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "protection/file_sha256.h"
#include "protection/fingerprint_list.h"
#include "protection/fingerprint_set.h"
#include "protection/protect_files.h"
#include "protection/protect_state_json.h"
#include "protection/protect_worker.h"
#include "protection/protection_state.h"

using namespace nimbrel;
using Clock = std::chrono::steady_clock;

namespace {

int gRuns = 9;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

/// Milliseconds of wall time and of the process's CPU time: on a shared machine the wall time
/// also holds the waits for a core.
struct Took {
  double wall, cpu;
};

/// Medians of gRuns calls.
Took median(const std::function<void()>& work) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < gRuns; ++i) {
    const std::clock_t c = std::clock();
    const auto t = Clock::now();
    work();
    wall.push_back(msSince(t));
    cpu.push_back(1000.0 * double(std::clock() - c) / CLOCKS_PER_SEC);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

/// The list as the agent finds it at start: malware-hashes.txt and its record in the data
/// folder, written as a verified download writes them.
void loadFigures(const char* what, const std::string& text) {
  storeFingerprintList(text, sha256Hex(text));
  const std::string list = protectFile(names::kMalwareHashes), record = protectFile(names::kMalwareHashesRecord);
  std::string fromDisk = platform::readFile(list).value;
  size_t entries = 0, bytes = 0;
  std::string digest;
  const Took read = median([&] { fromDisk = platform::readFile(list).value; });
  const Took parse = median([&] {
    FingerprintSet set = FingerprintSet::fromText(fromDisk);
    entries = set.size();
    bytes = set.memoryBytes();
  });
  const Took checksum = median([&] { (void)listChecksum(fromDisk); });
  const Took hash = median([&] { digest = fingerprintListDigest(fromDisk); });
  const Took load = median([&] {
    ProtectShared s;
    loadProtect(s);
  });
  platform::removeFile(record).ignore();
  const Took rehash = median([&] {
    ProtectShared s;
    loadProtect(s);
  });
  std::printf("%s: %zu entries, %.1f bytes/entry, %.1f MB of text\n", what, entries,
              entries ? double(bytes) / double(entries) : 0.0, double(fromDisk.size()) / 1e6);
  std::printf("  load with its record  %6.1f ms (CPU %6.1f) | without it, hashing the list %6.1f ms (CPU %6.1f)\n",
              load.wall, load.cpu, rehash.wall, rehash.cpu);
  std::printf("  parts, wall (CPU): read %.1f (%.1f), set %.1f (%.1f), checksum %.1f (%.1f), SHA-256 %.1f (%.1f) ms\n",
              read.wall, read.cpu, parse.wall, parse.cpu, checksum.wall, checksum.cpu, hash.wall, hash.cpu);
  platform::removeFile(list).ignore();
}

std::string syntheticList(size_t n) {
  std::string text;
  text.reserve(n * 65);
  for (size_t i = 0; i < n; ++i) {
    if (i) text += '\n';
    text += sha256Hex(std::to_string(i));  // unsorted, like a list in arrival order
  }
  return text;
}

/// What the status writer pays every check-in, with the state as large as it gets: 20000
/// checked files and 5000 warned ones under long Windows paths.
void statusFigures() {
  ProtectState state;
  const std::string folder = "C:\\Users\\someone.with.a.long.name\\Downloads\\project files\\";
  for (size_t i = 0; i < kCheckedLimit; ++i)
    state.checked[folder + "file-" + std::to_string(i) + ".pdf"] = "123456|1772719629";
  for (size_t i = 0; i < 5000; ++i)
    state.warned[folder + "trap-" + std::to_string(i) + ".pdf.exe"] = "123456|1772719629";
  protection().setState(state);
  protection().update([](ProtectShared& s) { s.fingerprints = FingerprintSet::fromText(syntheticList(230000)); });
  Config config;
  const Took copyAll = median([] { (void)protection().snapshot(); });
  const Took fourFields = median([&] { (void)currentTrayStatus(config); });
  std::string json;
  const Took save = median([&] {
    ProtectState copy = state;
    saveProtect(copy);
  });
  const Took encode = median([&] { json = dumpCompact(protectStateToJson(state)); });
  const Took decode = median([&] {
    ProtectState back;
    protectStateFromJson(json, back).ignore();
  });
  std::printf(
      "protect-state.json, %zu checked + %zu warned (%.1f MB): encode %.1f ms (CPU %.1f), save %.1f ms (CPU %.1f), "
      "decode %.1f ms (CPU %.1f)\n",
      state.checked.size(), state.warned.size(), double(json.size()) / 1e6, encode.wall, encode.cpu, save.wall,
      save.cpu, decode.wall, decode.cpu);
  std::printf(
      "status values, %zu checked + %zu warned: snapshot() of the whole state %.2f ms (CPU %.2f), "
      "currentTrayStatus %.3f ms (CPU %.3f)\n",
      state.checked.size(), state.warned.size(), copyAll.wall, copyAll.cpu, fourFields.wall, fourFields.cpu);
}

/// A clock whose waits pass at once: an hour of the worker runs in a moment.
class JumpingClock final : public platform::Clock {
 public:
  int64_t nowUnixNanos() const override { return nanos_; }
  int64_t monotonicNanos() const override { return nanos_; }
  void sleepFor(std::chrono::nanoseconds d) override { nanos_ += d.count(); }
  bool waitFor(const platform::StopToken& stop, std::chrono::nanoseconds d) override {
    nanos_ += d.count();
    return stop.stopRequested();
  }
  bool waitFor(const platform::StopToken& stop, std::chrono::nanoseconds d, platform::Doorbell& bell) override {
    return bell.rung() ? false : waitFor(stop, d);
  }
  void advance(std::chrono::nanoseconds d) { nanos_ += d.count(); }

 private:
  int64_t nanos_ = 1772719629LL * 1000000000LL;
};

/// The worker with protection on and nothing new: an hour of passes a minute apart over two
/// folders of files it has already examined, with the fingerprint set and the state as large
/// as they get. Defender collections and reports are left out (they start PowerShell or speak
/// to the console); the new-file check and the state saves it makes are in.
void idleFigures(const std::string& home) {
  const std::string folders[] = {platform::joinPath(home, "Downloads"), platform::joinPath(home, "Desktop")};
  for (const auto& folder : folders) {
    platform::makeDirs(folder).ignore();
    for (int i = 0; i < 50; ++i)
      platform::writeFile(platform::joinPath(folder, "report-" + std::to_string(i) + ".pdf"), std::string(4096, 'x'))
          .ignore();
  }
  platform::setEnv("NIMBREL_SCAN_DIRS", folders[0] + ";" + folders[1]);
  // Room for these files below the limit at which a save empties the checked files.
  protection().update([](ProtectShared& s) {
    while (s.state.checked.size() > kCheckedLimit - 200) s.state.checked.erase(s.state.checked.begin());
  });
  JumpingClock clock;
  platform::setClockForTesting(&clock);
  ProtectPolicy policy;
  policy.on = 1;
  policy.fullDay = -1;  // and no daily time: no scheduled scans
  protection().setPolicy(policy);
  ProtectWork work = protectWork();
  int collections = 0, reports = 0;
  work.collectDefender = [&](const platform::StopToken&) { ++collections; };
  work.reportProtection = [&](const Config&, const platform::StopToken&) { ++reports; };
  {
    ProtectWorker worker(Config{}, work);
    worker.pass();  // examines every file once
    const std::clock_t cpu0 = std::clock();
    const auto wall0 = Clock::now();
    const int kMinutes = 60;
    for (int m = 0; m < kMinutes; ++m) {
      clock.advance(kProtectTick);
      worker.pass();
    }
    const double cpuMs = 1000.0 * double(std::clock() - cpu0) / CLOCKS_PER_SEC;
    std::printf(
        "idle, protection on, %d passes (one a minute): %.2f ms CPU a minute (wall %.2f ms a minute), "
        "%zu files known, %d collections and %d reports left out\n",
        kMinutes, cpuMs / kMinutes, msSince(wall0) / kMinutes,
        protection().read([](const ProtectShared& s) { return s.state.checked.size(); }), collections, reports);
  }
  platform::setClockForTesting(nullptr);
  for (const auto& folder : folders) {
    for (int i = 0; i < 50; ++i)
      platform::removeFile(platform::joinPath(folder, "report-" + std::to_string(i) + ".pdf")).ignore();
    platform::removeEmptyDir(folder).ignore();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dataDir = argc > 1 ? argv[1] : NIMBREL_BENCH_DATA_DIR;
  if (argc > 2) gRuns = std::max(1, std::atoi(argv[2]));
  std::printf("median of %d runs each\n", gRuns);
  // The agent's data folder in a temporary place.
  const std::string home = platform::joinPath(platform::tempDir(), "nimbrel-protection-bench");
  platform::makeDirs(platform::joinPath(home, names::kFolder)).ignore();
  platform::setEnv("ProgramData", home);
  platform::setEnv("NIMBREL_CONFIG", "");

  auto real = platform::readFile(platform::joinPath(dataDir, "malware-sha256.txt"));
  if (real.ok()) loadFigures("malware-sha256.txt", real.value);
  else std::printf("malware-sha256.txt: %s\n", real.status.message().c_str());
  loadFigures("synthetic 230,000", syntheticList(230000));
  statusFigures();
  idleFigures(home);

  // Hashing throughput on the same files, ours through the checked handle and sha256sum.
  const std::string dir = platform::joinPath(platform::tempDir(), "nimbrel-hash-bench");
  platform::makeDirs(dir).ignore();
  std::vector<std::string> files;
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
  const int kFiles = 8, kMiB = 32;
  for (int f = 0; f < kFiles; ++f) {
    std::string content;
    for (int m = 0; m < kMiB; ++m) content += block;
    content[0] = static_cast<char>(f);
    files.push_back(platform::joinPath(dir, "f" + std::to_string(f) + ".bin"));
    platform::writeFile(files.back(), content).ignore();
  }
  const double mib = kFiles * kMiB;
  // Warm the page cache for both.
  for (const auto& f : files) fileSHA256(f).status.ignore();
  auto t0 = Clock::now();
  for (const auto& f : files) fileSHA256(f).status.ignore();
  const double ours = msSince(t0);
  auto t1 = Clock::now();
  auto run = platform::runProcess("/usr/bin/sha256sum", files, platform::RunLimit::after(std::chrono::minutes(5)));
  const double theirs = msSince(t1);
  std::printf("hashing %d x %d MiB: nimbrel %.0f MiB/s, sha256sum %.0f MiB/s%s, ratio %.2f\n", kFiles, kMiB,
              mib / ours * 1000.0, mib / theirs * 1000.0, run.status.ok() ? "" : " (failed)", theirs / ours);
  for (const auto& f : files) platform::removeFile(f).ignore();
  platform::removeFile(protectFile(names::kProtectState)).ignore();
  platform::removeEmptyDir(platform::joinPath(home, names::kFolder)).ignore();
  platform::removeEmptyDir(home).ignore();
  return 0;
}
