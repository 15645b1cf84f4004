// libFuzzer target for the state file reader (configFromJson).
//
// Checked: no crash on any input; a record that decodes without error survives writing and
// reading back unchanged (the reader matches keys without regard to case, the writer uses the
// file's own names, so the round trip also covers that).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/config.h"

namespace {

bool same(const nimbrel::Config& a, const nimbrel::Config& b) {
  return a.server == b.server && a.deviceId == b.deviceId && a.deviceToken == b.deviceToken && a.tenant == b.tenant &&
         a.serverPublicKey == b.serverPublicKey && a.privateKey == b.privateKey && a.user == b.user &&
         a.blocklistVersion == b.blocklistVersion && a.blockedDomains == b.blockedDomains &&
         a.hostsEnforced == b.hostsEnforced && a.isolated == b.isolated && a.removed == b.removed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto decoded = nimbrel::configFromJson(text);
  if (!decoded.ok()) return 0;
  std::string written = nimbrel::dumpIndented(nimbrel::configToJson(decoded.value));
  auto again = nimbrel::configFromJson(written);
  if (!again.ok() || !same(decoded.value, again.value)) {
    std::fprintf(stderr, "round trip changed the record:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
