#include "lifecycle/uninstall_wizard.h"

#include <cstdio>
#include <string>

#include "foundation/command_line.h"
#include "foundation/config.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "lifecycle/console_answer.h"
#include "lifecycle/elevation.h"
#include "lifecycle/enrollment.h"
#include "lifecycle/removal.h"
#include "platform/files.h"

namespace nimbrel {
namespace {

constexpr int kAttempts = 3;

// True once the console accepted one of the codes typed.
bool codeAccepted() {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    std::printf("\n  Uninstall code: ");
    std::fflush(stdout);
    std::string line;
    // At the end of input what was read still counts; an empty answer is simply one attempt.
    readAnswer(line);
    line = trimSpace(line);
    if (line.empty()) {
      std::printf("  No code entered.\n");
      continue;
    }
    // Whatever the reason for a refusal, the person is told the same: the check's own text
    // is for the log, not for guessing codes.
    if (removalAllowed(line).ok()) return true;
    std::printf("  That code was not accepted. Codes work once and for one hour; ask your team for a fresh one.\n");
  }
  return false;
}

}  // namespace

Status cmdUninstallWizard() {
  auto program = platform::ownProgramPath();
  const std::string programPath = program.ok() ? program.value : std::string();
  std::printf("\n  Nimbrel by Dravenor\n");
  std::printf("  Uninstaller %s\n\n", versionText().c_str());
  std::fflush(stdout);

  auto elevation = ensureElevated(
      "  Nimbrel needs administrator rights to remove itself. Windows will now ask you to allow it.", programPath);
  if (!elevation.ok()) return elevation.status;
  if (elevation.value == Elevation::HandedOver) return ok();

  setConfigPath(defaultConfigPath());
  auto loaded = loadConfig();
  if (!loaded.ok()) {
    std::printf("  Nimbrel is not enrolled on this computer. Clearing any leftover files...\n");
    std::fflush(stdout);
    wipeInstall(nullptr);
    std::printf("\n  Done. There is no Nimbrel installation on this computer.\n");
  } else {
    const Config& config = loaded.value;
    std::printf("  Found Nimbrel for: %s\n\n", config.tenant.c_str());
    std::fflush(stdout);
    if (enrollmentAlive(config)) {
      std::printf("  This computer is protected. To remove Nimbrel, enter the uninstall code from the console\n");
      std::printf("  (open this device in the console, then click \"Uninstall password\").\n");
      if (!codeAccepted()) {
        pause();
        return Error("no valid uninstall code was entered, so Nimbrel was not removed");
      }
      std::printf("\n  Code accepted. Removing Nimbrel now...\n");
      std::fflush(stdout);
      wipeInstall(&config);
      std::printf("\n  Nimbrel has been removed.\n");
    } else {
      std::printf("  This device was already removed in the Nimbrel console, so no uninstall code is needed.\n");
      std::printf("  Removing Nimbrel now...\n");
      std::fflush(stdout);
      wipeInstall(&config);
      std::printf("\n  Nimbrel has been removed from this computer.\n");
    }
  }
  std::fflush(stdout);
  pause();
  return ok();
}

}  // namespace nimbrel
