/*
 * Runs a script through the shared tool runner, passing it as one argument, and builds the scan
 * script with its path quoted as a PowerShell literal.
 */
#include "protection/defender_powershell.h"

#include "foundation/powershell_text.h"
#include "foundation/runner.h"

namespace nimbrel {

Result<std::string> powershell(const std::string& script, const platform::RunLimit& limit) {
  auto run = runTool(tools::kPowerShell,
                     {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script}, limit);
  if (!run.status.ok()) return run.status.error();
  return std::move(run.output);
}

std::string customScanScript(const std::string& path) {
  // Stop turns the cmdlet's non-terminating errors into terminating ones; without it the catch
  // would not see them.
  return "try { Start-MpScan -ScanType CustomScan -ScanPath " + powerShellLiteral(path) +
         " -ErrorAction Stop } catch {}";
}

}  // namespace nimbrel
