#include "lifecycle/interactive_installer.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "build_settings.h"
#include "foundation/command_line.h"
#include "foundation/config.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "lifecycle/console_answer.h"
#include "lifecycle/elevation.h"
#include "lifecycle/install_sources.h"
#include "platform/clock.h"
#include "platform/console_child.h"
#include "platform/env.h"
#include "platform/files.h"

namespace nimbrel {
namespace {

/// `stop` waits up to 90 s for the agent and then ends its task.
constexpr std::chrono::minutes kStopTimeLimit{3};
/// Enrolment and registration: a few server exchanges and system tools, each with its own limit.
constexpr std::chrono::minutes kSetupTimeLimit{10};
constexpr std::chrono::minutes kSelfTestTimeLimit{10};
/// The agent program is a few MiB; this only bounds the read.
constexpr uint64_t kProgramSizeLimit = 512ull << 20;
constexpr int kAttempts = 3;

const char* const kConnecting = "Connecting this computer to your company and starting Nimbrel...";

Status runInstalled(const std::string& installed, const std::vector<std::string>& args, std::chrono::minutes limit) {
  return platform::runInConsole(installed, args, limit);
}

// Puts the running program at the installed path. The agent task is stopped first, so that
// its program file can be replaced.
Status copyProgram(const std::string& running, const std::string& installed) {
  if (platform::fileExists(installed)) {
    // Best effort: an agent that does not run needs no stop, and a failed stop shows at the write.
    runInstalled(installed, {"stop"}, kStopTimeLimit).ignore();
    platform::clock().sleepFor(std::chrono::seconds(1));
  }
  auto bytes = platform::readFile(running, nullptr, kProgramSizeLimit);
  if (!bytes.ok()) return bytes.status;
  if (auto err = platform::makeDirs(platform::dirName(installed), 0755); !err.ok()) return err;
  // Written beside and renamed into place: a failed copy leaves the old program whole.
  if (auto err = platform::replaceFileAtomically(installed, bytes.value, 0755, false); !err.ok())
    return Error("could not copy the program to " + installed + ": " + err.message(), err.error());
  return ok();
}

}  // namespace

Status cmdInteractive() {
  auto program = platform::ownProgramPath();
  if (!program.ok()) return program.status;
  std::printf("\n  Nimbrel by Dravenor\n");
  std::printf("  Installer, version %s\n\n", versionText().c_str());
  std::fflush(stdout);

  auto elevation = ensureElevated("Nimbrel needs administrator rights. Windows will now ask you to allow it.",
                                  program.value);
  if (!elevation.ok()) return elevation.status;
  if (elevation.value == Elevation::HandedOver) return ok();

  std::string code, fileServer;
  if (auto file = readCodeFile(platform::dirName(program.value))) {
    code = file->code;
    fileServer = file->server;
  }
  if (code.empty()) code = codeFromFileName(platform::baseName(program.value));

  bool ask = code.empty();
  if (loadConfig().ok()) {
    std::printf("This computer is already connected to Nimbrel. Updating the program and checking it.\n");
    std::fflush(stdout);
    ask = false;
  }

  const std::string installed = installedProgramPath();
  if (!samePathIgnoringCase(program.value, installed)) {
    if (auto err = copyProgram(program.value, installed); !err.ok()) {
      pause();
      return err;
    }
  }

  std::string server = platform::getEnv("NIMBREL_SERVER");
  if (server.empty()) server = fileServer;
  if (server.empty()) server = build::kDefaultServer;

  Status setup;
  if (ask) {
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      std::printf("To connect this computer to your company, type your WORK EMAIL ADDRESS and press Enter.\n");
      std::printf("(If your administrator gave you an enrolment code, you can type that instead.)\n> ");
      std::fflush(stdout);
      std::string line;
      const bool read = readAnswer(line);
      line = trimSpace(line);
      if (line.empty()) {
        if (!read || attempt == kAttempts) {
          pause();
          return Error("no code entered; nothing was installed");
        }
        continue;
      }
      std::printf("%s\n", kConnecting);
      // The server decides what it accepts: an enrolment code or a work e-mail address.
      setup = runInstalled(installed, {"setup", "--server", server, "--code", line}, kSetupTimeLimit);
      if (setup.ok() || !read) break;
      if (attempt < kAttempts) {
        std::printf(
            "\nThat did not work. Check the spelling and try again, or ask your administrator for your install "
            "link.\n\n");
      }
    }
  } else {
    std::printf("%s\n", kConnecting);
    std::vector<std::string> args{"setup"};
    if (!code.empty()) args.insert(args.end(), {"--server", server, "--code", code});
    setup = runInstalled(installed, args, kSetupTimeLimit);
  }
  if (!setup.ok()) {
    pause();
    return Error(std::string("setup did not finish; copy the lines above and send them to ") + build::kSupportEmail);
  }

  std::printf("\n");
  // The report on the screen is what counts here; problems show in its FAIL lines.
  runInstalled(installed, {"selftest"}, kSelfTestTimeLimit).ignore();
  std::printf("\nFinished. If every line above says PASS, this computer is protected.\n");
  std::fflush(stdout);
  pause();
  return ok();
}

}  // namespace nimbrel
