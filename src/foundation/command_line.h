#pragma once
// The command line's fixed texts and the pieces of start-up that several commands share.
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "foundation/options.h"
#include "foundation/output.h"

namespace nimbrel {

/// The options every command word accepts.
struct CommandOptions {
  std::string server;
  std::string code;
  bool insecure = false;
  bool msi = false;
  int64_t interval = 60;
  std::string config;
};

/// Defines the option set named after the command word; `options.config` must hold its default.
void defineOptions(OptionSet& set, CommandOptions& options);

/// The help text, without the final line end.
std::string helpText();

/// The uninstall password given as "--code X" or "--code=X" anywhere in the arguments; the last wins.
std::string passwordFromArguments(const std::vector<std::string>& args);

/// With `--msi`, the program runs as SYSTEM with values pasted into a command line by the
/// installer package, so it takes exactly what the package passes: `setup --msi --server S
/// --code C` or `remove --msi --code P` (`args`: every argument, command word included), in
/// that order, each once, no value holding a double quote, a backslash or a control character.
/// Refused otherwise: such a value could have ended its argument and added options.
Status checkPackageArguments(const std::vector<std::string>& args);

/// Unless NIMBREL_SKIP_ELEVATE is set: "Press Enter to close this window." and a wait for a line.
void pause(const Output& io);
/// Prints the Enter prompt and waits for a line, whatever the environment says.
void waitForEnter(const Output& io);

}  // namespace nimbrel
