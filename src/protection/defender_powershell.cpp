#include "protection/defender_powershell.h"

#include "foundation/runner.h"

namespace nimbrel {

Result<std::string> powershell(const std::string& script, const platform::RunLimit& limit) {
  auto run = runTool(tools::kPowerShell,
                     {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script}, limit);
  if (!run.status.ok()) return run.status.error();
  return std::move(run.output);
}

std::string powershellQuoted(std::string_view text) {
  std::string out = "'";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      out += "''";
      continue;
    }
    // U+2018 to U+201B are E2 80 98 to E2 80 9B in UTF-8.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        static_cast<unsigned char>(text[i + 2]) >= 0x98 && static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      const std::string quote = std::string(text.substr(i, 3));
      out += quote + quote;
      i += 2;
      continue;
    }
    out += c;
  }
  return out + "'";
}

std::string customScanScript(const std::string& path) {
  return "try { Start-MpScan -ScanType CustomScan -ScanPath " + powershellQuoted(path) + " -ErrorAction Stop } catch {}";
}

}  // namespace nimbrel
