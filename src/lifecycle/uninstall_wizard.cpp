/*
 * Leads a person at the console through removal in a fixed order: administrator rights first, then
 * the device's configuration, then one of three endings that each call wipeInstall. Only a device
 * that enrollmentAlive still reports as alive goes through codeAccepted. A run that gets no
 * accepted code ends with an error before wipeInstall is reached.
 */
#include "lifecycle/uninstall_wizard.h"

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
#include "lifecycle/removal_password.h"
#include "platform/files.h"

namespace nimbrel {
namespace {

constexpr int kAttempts = 3;

// True once the console accepted one of the codes typed.
bool codeAccepted(const Output& io) {
  // Empty and refused answers both use up an attempt: with an empty first line and a refused
  // second one, the third prompt is the last, and false follows if it fails too.
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    io.out << "\n  Uninstall code: ";
    // The prompt has no line break, so it is pushed out before the read blocks.
    io.out.flush();
    std::string line;
    // At the end of input what was read still counts; an empty answer is simply one attempt.
    readAnswer(line);
    line = trimSpace(line);
    // Tested after trimming, so a line of blanks counts as empty and removalAllowed is not asked
    // about it.
    if (line.empty()) {
      io.out << "  No code entered.\n";
      continue;
    }
    // Whatever the reason for a refusal, the person is told the same: the check's own text
    // is for the log, not for guessing codes.
    if (removalAllowed(line).ok()) return true;
    io.out << "  That code was not accepted. Codes work once and for one hour; ask your team for a fresh one.\n";
  }
  return false;
}

}  // namespace

Status cmdUninstallWizard(const Output& io) {
  auto program = platform::ownProgramPath();
  const std::string programPath = program.ok() ? program.value : std::string();
  io.out << "\n  Nimbrel by Dravenor\n";
  io.out << "  Uninstaller " << versionText() << "\n\n";
  io.out.flush();

  auto elevation = ensureElevated(
      io, "  Nimbrel needs administrator rights to remove itself. Windows will now ask you to allow it.", programPath);
  if (!elevation.ok()) return elevation.status;
  // The run that handed over stops here as a success, before it reads the configuration or removes
  // anything.
  if (elevation.value == Elevation::HandedOver) return ok();

  // Has to come before loadConfig. It also replaces a path that runProgram took from the options
  // when this runs as a command.
  setConfigPath(defaultConfigPath());
  auto loaded = loadConfig();
  if (!loaded.ok()) {
    io.out << "  Nimbrel is not enrolled on this computer. Clearing any leftover files...\n";
    io.out.flush();
    wipeInstall(io, nullptr);
    io.out << "\n  Done. There is no Nimbrel installation on this computer.\n";
  } else {
    // Refers into `loaded`, which must therefore live until wipeInstall has used it.
    const Config& config = loaded.value;
    io.out << "  Found Nimbrel for: " << config.tenant << "\n\n";
    io.out.flush();
    if (enrollmentAlive(config)) {
      io.out << "  This computer is protected. To remove Nimbrel, enter the uninstall code from the console\n";
      io.out << "  (open this device in the console, then click \"Uninstall password\").\n";
      if (!codeAccepted(io)) {
        pause(io);
        return Error("no valid uninstall code was entered, so Nimbrel was not removed");
      }
      io.out << "\n  Code accepted. Removing Nimbrel now...\n";
      io.out.flush();
      wipeInstall(io, &config);
      io.out << "\n  Nimbrel has been removed.\n";
    } else {
      io.out << "  This device was already removed in the Nimbrel console, so no uninstall code is needed.\n";
      io.out << "  Removing Nimbrel now...\n";
      io.out.flush();
      wipeInstall(io, &config);
      io.out << "\n  Nimbrel has been removed from this computer.\n";
    }
  }
  io.out.flush();
  pause(io);
  return ok();
}

}  // namespace nimbrel
