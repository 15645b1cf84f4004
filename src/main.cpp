// The command table: which command word runs what.
#include "main.h"

#include <functional>
#include <iostream>
#include <map>

#include "build_settings.h"
#include "checkin/run_loop.h"
#include "foundation/command_line.h"
#include "foundation/paths.h"
#include "foundation/status_command.h"
#include "foundation/switches.h"
#include "foundation/version.h"
#include "lifecycle/agent_task.h"
#include "lifecycle/enrollment.h"
#include "lifecycle/guard.h"
#include "lifecycle/interactive_installer.h"
#include "lifecycle/removal.h"
#include "lifecycle/removal_password.h"
#include "lifecycle/self_check.h"
#include "lifecycle/service_registration.h"
#include "lifecycle/uninstall_wizard.h"
#include "presence/status_window.h"
#include "presence/tray.h"
#include "protection/isolation_check.h"
#include "protection/release_command.h"

namespace nimbrel {
namespace {

// Holds references only and is built as a temporary for one handler call, so a handler must not
// keep it, or anything it refers to, after returning.
struct Invocation {
  const std::string& word;
  CommandOptions& options;
  const std::vector<std::string>& args;  // every argument of the process, command word included
  const Output& io;
};

using CommandFn = std::function<Status(const Invocation&)>;

// Built on the first call and shared afterwards. Words are matched exactly, case included.
// Handlers whose function returns nothing, such as `tray` and `guard`, report success once it
// returns, so their exit status is 0.
const std::map<std::string, CommandFn>& commandTable() {
  static const std::map<std::string, CommandFn> table = {
      {"version",
       [](const Invocation& in) {
         in.io.out << versionText() << "\n";
         return ok();
       }},
      {"status", [](const Invocation& in) { return cmdStatus(in.io); }},
      {"stop", [](const Invocation&) { return stopAgentTask(); }},
      {"run", [](const Invocation& in) { return cmdRun(in.options.interval); }},
      {"tray",
       [](const Invocation&) {
         runTray();
         return ok();
       }},
      {"guard",
       [](const Invocation&) {
         cmdGuard();
         return ok();
       }},
      {"setup",
       [](const Invocation& in) { return cmdSetup(in.io, in.options.server, in.options.code, in.options.insecure); }},
      {"enroll",
       [](const Invocation& in) { return cmdEnroll(in.io, in.options.server, in.options.code, in.options.insecure); }},
      {"release", [](const Invocation& in) { return cmdRelease(in.io); }},
      {"selftest", [](const Invocation& in) { return cmdSelfCheck(in.io); }},
      {"unenroll",
       [](const Invocation& in) {
         // The removal check comes first, and its refusal becomes the command's result with
         // cmdUnenroll not run. Unlike cmdUninstall, this path neither looks for the password in
         // the arguments nor prompts for it.
         if (auto allowed = removalAllowed(switches::removeCode()); !allowed.ok()) return allowed;
         return cmdUnenroll(in.io);
       }},
      {"uninstall", [](const Invocation& in) { return cmdUninstall(in.io, in.args); }},
      {"remove", [](const Invocation& in) { return cmdUninstall(in.io, in.args); }},
      {"unenroll-protected", [](const Invocation& in) { return cmdUninstall(in.io, in.args); }},
      {"isolate-test", [](const Invocation& in) { return cmdIsolationCheck(in.io, 45); }},
      {"status-window", [](const Invocation& in) { return cmdStatusWindow(in.io); }},
      {"uninstall-wizard", [](const Invocation& in) { return cmdUninstallWizard(in.io); }},
  };
  return table;
}

// A double-click: the dialogue that this build was made for.
int startWithoutCommand(const Output& io, const std::string& buildRole) {
  // No options are parsed on this path, so the default has to be set here before either dialogue
  // uses it.
  setConfigPath(defaultConfigPath());
  Status result = buildRole == "uninstaller" ? cmdUninstallWizard(io) : cmdInteractive(io);
  io.out.flush();
  if (result.ok()) return 0;
  // Written before the pause, so that the reason can be read while the console window is still
  // open.
  io.err << "\n" + result.message() + "\n";
  pause(io);
  return 1;
}

}  // namespace

int runProgram(const std::vector<std::string>& args, const std::string& buildRole) {
  // The streams of the process, which keep writing through C's stdio (as the log does).
  const Output io{std::cout, std::cerr};
  // Passing `io` selects the three-parameter overload below; this is not a recursion.
  return runProgram(args, io, buildRole);
}

int runProgram(const std::vector<std::string>& args, const Output& io, const std::string& buildRole) {
  // Must stay ahead of args[0], which does not exist in an empty list.
  if (args.empty()) return startWithoutCommand(io, buildRole);
  const std::string& word = args[0];
  // As the command word, help goes to standard output with status 2; a help request found while
  // parsing options prints that command's usage to the error output with status 0.
  if (word == "help" || word == "--help" || word == "-h") {
    io.out << helpText() << "\n";
    return 2;
  }

  CommandOptions options;
  // Set before parsing, so it stands unless an option replaces it.
  options.config = defaultConfigPath();
  OptionSet set(word);
  defineOptions(set, options);
  // Parses what follows the command word; a lone word gives an empty list. This happens before the
  // word is looked up, so an unknown word with options that fail to parse ends with 2, and with
  // acceptable ones it ends with 1.
  switch (set.parse(std::vector<std::string>(args.begin() + 1, args.end()))) {
    case OptionSet::Outcome::Help: io.err << set.usage(); return 0;
    case OptionSet::Outcome::Failed: io.err << set.message() + "\n" + set.usage(); return 2;
    case OptionSet::Outcome::Parsed: break;
  }
  // A refusal returns before the configuration path and the msi flag are set, and no command runs.
  if (options.msi) {
    if (auto allowed = checkPackageArguments(args); !allowed.ok()) {
      io.err << "nimbrel-agent: " + allowed.message() + "\n";
      return 2;
    }
  }
  // Both settings are process-wide and must be in place before the handler starts:
  // registerService, for one, skips its search for a package's entry when the msi flag is already
  // on.
  setConfigPath(options.config);
  setMsiFlag(options.msi);

  Status result;
  auto it = commandTable().find(word);
  if (it == commandTable().end()) {
    result = Error("unknown command " + word);
  } else {
    result = it->second(Invocation{word, options, args, io});
  }
  // Ordinary output goes out before the error line, so the two keep their order when they share a
  // console.
  io.out.flush();
  if (!result.ok()) {
    io.err << "nimbrel-agent: " + result.message() + "\n";
    return 1;
  }
  return 0;
}

}  // namespace nimbrel
