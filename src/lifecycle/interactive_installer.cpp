#include "lifecycle/interactive_installer.h"

#include <chrono>
#include <string>
#include <vector>

#include "build_settings.h"
#include "foundation/command_line.h"
#include "foundation/config.h"
#include "foundation/switches.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "lifecycle/console_answer.h"
#include "lifecycle/elevation.h"
#include "lifecycle/install_sources.h"
#include "platform/clock.h"
#include "platform/console_child.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/program_image.h"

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

// The child writes to the console itself, after what this process wrote.
Status runInstalled(const Output& io, const std::string& installed, const std::vector<std::string>& args,
                    std::chrono::minutes limit) {
  io.out.flush();
  return platform::runInConsole(installed, args, limit);
}

// Puts the running program at the installed path. The agent task is stopped first, so that
// its program file can be replaced. What is copied is read through the handle opened at the
// start, never by name again: between the consent prompt and this copy a user could have
// renamed the file at the installer's path and put another there, which would then run as SYSTEM.
Status copyProgram(const Output& io, const platform::ProgramImage& running, const std::string& installed) {
  if (platform::fileExists(installed)) {
    // Best effort: an agent that does not run needs no stop, and a failed stop shows at the write.
    runInstalled(io, installed, {"stop"}, kStopTimeLimit).ignore();
    platform::clock().sleepFor(std::chrono::seconds(1));
  }
  auto bytes = running.read(kProgramSizeLimit);
  if (!bytes.ok()) return bytes.status;
  if (auto err = platform::makeDirs(platform::dirName(installed), 0755); !err.ok()) return err;
  // Written beside and renamed into place: a failed copy leaves the old program whole.
  if (auto err = platform::replaceFileAtomically(installed, bytes.value, 0755, false); !err.ok())
    return Error("could not copy the program to " + installed + ": " + err.message(), err.error());
  return ok();
}

// A server other than the build's own was named by something beside the installer or in its
// environment, either of which a user's program may have written before an administrator ran
// it; the computer would then take signed commands and updates from that server.
Status confirmServer(const Output& io, const std::string& server, const std::string& source) {
  if (!plainServerText(server))
    return Error("the server address " + source + " contains spaces or control characters; nothing was installed");
  io.out << "This installer is set to connect this computer to a server that is not the usual Nimbrel server:\n"
         << "    " << server << "\n"
         << "(" << source << ")\n"
         << "Go on only if your administrator gave you this address. Type YES and press Enter to use it,\n"
         << "or just press Enter to stop.\n> ";
  io.out.flush();
  std::string line;
  readAnswer(line);  // an ended input is no confirmation
  if (toUpper(trimSpace(line)) == "YES") return ok();
  return Error("the server address was not confirmed; nothing was installed");
}

}  // namespace

Status cmdInteractive(const Output& io) {
  auto program = platform::ownProgramPath();
  if (!program.ok()) return program.status;
  io.out << "\n  Nimbrel by Dravenor\n";
  io.out << "  Installer, version " << versionText() << "\n\n";
  io.out.flush();

  auto elevation = ensureElevated(io, "Nimbrel needs administrator rights. Windows will now ask you to allow it.",
                                  program.value);
  if (!elevation.ok()) return elevation.status;
  if (elevation.value == Elevation::HandedOver) return ok();
  // Held until the copy is made; from here on the file cannot be changed or renamed (Windows).
  auto image = platform::ProgramImage::open();
  if (!image.ok()) {
    pause(io);
    return image.status;
  }

  std::string code, fileServer;
  if (auto file = readCodeFile(platform::dirName(program.value))) {
    code = file->code;
    fileServer = file->server;
  }
  if (code.empty()) code = codeFromFileName(platform::baseName(program.value));

  bool ask = code.empty();
  if (loadConfig().ok()) {
    io.out << "This computer is already connected to Nimbrel. Updating the program and checking it.\n";
    io.out.flush();
    ask = false;
  }

  std::string server = platform::getEnv(switches::kServer);
  std::string serverSource = "from the NIMBREL_SERVER setting";
  if (server.empty()) {
    server = fileServer;
    serverSource = std::string("from ") + kCodeFile + " beside the installer";
  }
  if (server.empty()) server = build::kDefaultServer;
  // Asked before anything is copied, so that a refusal leaves the computer as it was.
  if ((ask || !code.empty()) && !isBuildServer(server)) {
    if (auto err = confirmServer(io, server, serverSource); !err.ok()) {
      pause(io);
      return err;
    }
  }

  const std::string installed = installedProgramPath();
  if (!samePathIgnoringCase(program.value, installed)) {
    if (auto err = copyProgram(io, image.value, installed); !err.ok()) {
      pause(io);
      return err;
    }
  }

  Status setup;
  if (ask) {
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      io.out << "To connect this computer to your company, type your WORK EMAIL ADDRESS and press Enter.\n";
      io.out << "(If your administrator gave you an enrolment code, you can type that instead.)\n> ";
      io.out.flush();
      std::string line;
      const bool read = readAnswer(line);
      line = trimSpace(line);
      if (line.empty()) {
        if (!read || attempt == kAttempts) {
          pause(io);
          return Error("no code entered; nothing was installed");
        }
        continue;
      }
      io.out << kConnecting << "\n";
      // The server decides what it accepts: an enrolment code or a work e-mail address.
      setup = runInstalled(io, installed, {"setup", "--server", server, "--code", line}, kSetupTimeLimit);
      if (setup.ok() || !read) break;
      if (attempt < kAttempts) {
        io.out << "\nThat did not work. Check the spelling and try again, or ask your administrator for your install "
                  "link.\n\n";
      }
    }
  } else {
    io.out << kConnecting << "\n";
    std::vector<std::string> args{"setup"};
    if (!code.empty()) args.insert(args.end(), {"--server", server, "--code", code});
    setup = runInstalled(io, installed, args, kSetupTimeLimit);
  }
  if (!setup.ok()) {
    pause(io);
    return Error(std::string("setup did not finish; copy the lines above and send them to ") + build::kSupportEmail);
  }

  io.out << "\n";
  // The report on the screen is what counts here; problems show in its FAIL lines.
  runInstalled(io, installed, {"selftest"}, kSelfTestTimeLimit).ignore();
  io.out << "\nFinished. If every line above says PASS, this computer is protected.\n";
  io.out.flush();
  pause(io);
  return ok();
}

}  // namespace nimbrel
