// The command table: which command word runs what.
#include "main.h"

#include <cstdio>
#include <functional>
#include <map>

#include "build_settings.h"
#include "foundation/command_line.h"
#include "foundation/paths.h"
#include "foundation/status_command.h"
#include "foundation/version.h"
#include "checkin/run_loop.h"
#include "lifecycle/agent_task.h"
#include "lifecycle/enrollment.h"
#include "lifecycle/guard.h"
#include "lifecycle/interactive_installer.h"
#include "lifecycle/removal.h"
#include "lifecycle/self_test.h"
#include "lifecycle/service_registration.h"
#include "lifecycle/uninstall_wizard.h"
#include "platform/env.h"
#include "presence/status_window.h"
#include "presence/tray.h"
#include "protection/isolate_test.h"
#include "protection/release_command.h"

namespace nimbrel {
namespace {

struct Invocation {
  const std::string& word;
  CommandOptions& options;
  const std::vector<std::string>& args;  // every argument of the process, command word included
};

using CommandFn = std::function<Status(const Invocation&)>;

const std::map<std::string, CommandFn>& commandTable() {
  static const std::map<std::string, CommandFn> table = {
      {"version",
       [](const Invocation&) {
         std::printf("%s\n", versionText().c_str());
         return ok();
       }},
      {"status", [](const Invocation&) { return cmdStatus(); }},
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
      {"setup", [](const Invocation& in) { return cmdSetup(in.options.server, in.options.code, in.options.insecure); }},
      {"enroll", [](const Invocation& in) { return cmdEnroll(in.options.server, in.options.code, in.options.insecure); }},
      {"release", [](const Invocation&) { return cmdRelease(); }},
      {"selftest", [](const Invocation&) { return cmdSelfTest(); }},
      {"unenroll",
       [](const Invocation&) {
         if (auto allowed = removalAllowed(platform::getEnv("NIMBREL_REMOVE_CODE")); !allowed.ok()) return allowed;
         return cmdUnenroll();
       }},
      {"uninstall", [](const Invocation& in) { return cmdUninstall(in.args); }},
      {"remove", [](const Invocation& in) { return cmdUninstall(in.args); }},
      {"unenroll-protected", [](const Invocation& in) { return cmdUninstall(in.args); }},
      {"isolate-test", [](const Invocation&) { return cmdIsolateTest(45); }},
      {"status-window", [](const Invocation&) { return cmdStatusWindow(); }},
      {"uninstall-wizard", [](const Invocation&) { return cmdUninstallWizard(); }},
  };
  return table;
}

// A double-click: the dialogue that this build was made for.
int startWithoutCommand(const std::string& buildRole) {
  setConfigPath(defaultConfigPath());
  Status result = buildRole == "uninstaller" ? cmdUninstallWizard() : cmdInteractive();
  std::fflush(stdout);
  if (result.ok()) return 0;
  std::fprintf(stderr, "\n%s\n", result.message().c_str());
  pause();
  return 1;
}

}  // namespace

int runProgram(const std::vector<std::string>& args, const std::string& buildRole) {
  if (args.empty()) return startWithoutCommand(buildRole);
  const std::string& word = args[0];
  if (word == "help" || word == "--help" || word == "-h") {
    std::printf("%s\n", helpText().c_str());
    return 2;
  }

  CommandOptions options;
  options.config = defaultConfigPath();
  OptionSet set(word);
  defineOptions(set, options);
  switch (set.parse(std::vector<std::string>(args.begin() + 1, args.end()))) {
    case OptionSet::Outcome::Help:
      std::fputs(set.usage().c_str(), stderr);
      return 0;
    case OptionSet::Outcome::Failed:
      std::fprintf(stderr, "%s\n%s", set.message().c_str(), set.usage().c_str());
      return 2;
    case OptionSet::Outcome::Parsed:
      break;
  }
  setConfigPath(options.config);
  setMsiFlag(options.msi);

  Status result;
  auto it = commandTable().find(word);
  if (it == commandTable().end()) {
    result = Error("unknown command " + word);
  } else {
    result = it->second(Invocation{word, options, args});
  }
  std::fflush(stdout);
  if (!result.ok()) {
    std::fprintf(stderr, "nimbrel-agent: %s\n", result.message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace nimbrel
