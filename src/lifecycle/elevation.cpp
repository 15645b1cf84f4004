#include "lifecycle/elevation.h"

#include <chrono>

#include "foundation/powershell_text.h"
#include "foundation/runner.h"
#include "foundation/text.h"
#include "platform/env.h"

namespace nimbrel {
namespace {

const Tool kNet{"net", ""};

/// Start-Process returns when Windows has the person's answer to its consent prompt; a
/// person may take a while to read it.
constexpr std::chrono::minutes kConsentTimeLimit{10};

bool elevated() { return runTool(kNet, {"session"}, kQueryTimeLimit).status.ok(); }

}  // namespace

std::string elevationCommand(const std::string& programPath) {
  return "Start-Process -FilePath " + powerShellLiteral(programPath) + " -Verb RunAs";
}

Result<Elevation> ensureElevated(const Output& io, const std::string& rightsMessage, const std::string& programPath) {
  if (!platform::getEnv("NIMBREL_SKIP_ELEVATE").empty()) return Elevation::Elevated;
  if (elevated()) return Elevation::Elevated;
  io.out << rightsMessage << "\n";
  io.out.flush();
  auto run = runTool(tools::kPowerShell, {"-NoProfile", "-Command", elevationCommand(programPath)}, kConsentTimeLimit);
  if (!run.status.ok()) {
    const std::string output = trimSpace(run.output);
    return Error("could not ask Windows for administrator rights: " + run.status.message() +
                     (output.empty() ? "" : ": " + output),
                 run.status.error());
  }
  return Elevation::HandedOver;
}

}  // namespace nimbrel
