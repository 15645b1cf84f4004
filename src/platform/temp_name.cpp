#include "platform/temp_name.h"

#include <sodium.h>

#include <cstdlib>

namespace nimbrel::platform {
namespace {
constexpr char kMarker[] = ".nimbrel-tmp-";
constexpr size_t kRandomBytes = 8;
std::string fixedSuffixForTesting;  // test seam, like setClockForTesting; empty in the product
}  // namespace

void setTemporarySuffixForTesting(const std::string& suffix) { fixedSuffixForTesting = suffix; }

std::string temporaryNameFor(const std::string& finalName) {
  if (!fixedSuffixForTesting.empty()) return finalName + kMarker + fixedSuffixForTesting;
  // sodium_init is idempotent and thread-safe; it picks the system's random source.
  if (sodium_init() < 0) std::abort();
  unsigned char random[kRandomBytes];
  randombytes_buf(random, sizeof random);
  static const char digits[] = "0123456789abcdef";
  std::string name = finalName + kMarker;
  for (unsigned char b : random) {
    name += digits[b >> 4];
    name += digits[b & 15];
  }
  return name;
}

bool isTemporaryNameOf(const std::string& name, const std::string& finalName) {
  const std::string prefix = finalName + kMarker;
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace nimbrel::platform
