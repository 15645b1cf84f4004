// Fingerprint set and file hashing figures. Prints; never fails on a number.
//   build/linux-release/tests/bench/protection_bench [DATA_DIR]
// Targets: at most 40 bytes per entry and 50 ms to load 230,000 entries; hashing at least
// 0.8 times as fast as sha256sum on the same files.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/crypto.h"
#include "platform/files.h"
#include "platform/process.h"
#include "protection/fingerprint_set.h"
#include "protection/new_file_check.h"
#include "protection/protect_files.h"

using namespace nimbrel;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void loadFigures(const char* what, const std::string& text) {
  auto t0 = Clock::now();
  FingerprintSet set = FingerprintSet::fromText(text);
  const double build = msSince(t0);
  auto t1 = Clock::now();
  const std::string digest = fingerprintListDigest(text);
  const double hash = msSince(t1);
  std::printf("%-28s %7zu entries  %5.1f bytes/entry  set %6.1f ms  digest %6.1f ms  load %6.1f ms\n", what, set.size(),
              set.size() ? double(set.memoryBytes()) / double(set.size()) : 0.0, build, hash, build + hash);
  (void)digest;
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

}  // namespace

int main(int argc, char** argv) {
  const std::string dataDir = argc > 1 ? argv[1] : NIMBREL_BENCH_DATA_DIR;
  auto real = platform::readFile(platform::joinPath(dataDir, "malware-sha256.txt"));
  if (real.ok()) loadFigures("malware-sha256.txt", real.value);
  else std::printf("malware-sha256.txt: %s\n", real.status.message().c_str());
  loadFigures("synthetic 230,000", syntheticList(230000));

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
  return 0;
}
