// Any text quoted for a PowerShell script, read back the way PowerShell's tokenizer reads a
// single-quoted string, must give the text itself and leave the rest of the script ours.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protection/defender_powershell.h"

namespace {

// One of U+0027, U+2018, U+2019, U+201A, U+201B at `i`: its length, else 0.
size_t quoteLength(const std::string& s, size_t i) {
  if (i < s.size() && s[i] == '\'') return 1;
  if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const auto c = static_cast<unsigned char>(s[i + 2]);
    if (c >= 0x98 && c <= 0x9B) return 3;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::string prefix = "try { Start-MpScan -ScanType CustomScan -ScanPath ";
  const std::string suffix = " -ErrorAction Stop } catch {}";
  const std::string script = nimbrel::customScanScript(name);
  if (script.compare(0, prefix.size(), prefix) != 0) std::abort();
  size_t i = prefix.size();
  if (quoteLength(script, i) != 1) std::abort();
  i += 1;
  std::string literal;
  for (;;) {
    if (i >= script.size()) std::abort();  // never closed
    if (size_t q = quoteLength(script, i)) {
      if (size_t q2 = quoteLength(script, i + q)) {
        literal += script.substr(i + q, q2);
        i += q + q2;
        continue;
      }
      i += q;
      break;
    }
    literal += script[i++];
  }
  if (literal != name || script.substr(i) != suffix) std::abort();
  return 0;
}
