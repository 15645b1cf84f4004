#include "foundation/runner.h"

#include "foundation/paths.h"
#include "foundation/text.h"
#include "platform/process.h"

namespace nimbrel {

std::string commandLineText(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const auto& a : args) line += " " + a;
  return line;
}

Status sh(std::vector<std::string>& planned, bool bestEffort, const std::string& program,
          const std::vector<std::string>& args) {
  std::string line = commandLineText(program, args);
  if (dryRun()) {
    planned.push_back(line);
    return ok();
  }
  auto result = platform::runProcess(program, args);
  if (!result.status.ok() && !bestEffort) {
    return Error(line + ": " + result.status.message() + " " + trimSpace(result.output));
  }
  return ok();
}

}  // namespace nimbrel
