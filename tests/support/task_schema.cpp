/*
 * Picks the definition file out of a schtasks create call's arguments and returns its bytes, or
 * nothing.
 */
#include "support/task_schema.h"

#include "platform/files.h"

namespace nimbrel::testing {

std::string handedDefinition(const std::vector<std::string>& args) {
  if (args.size() < 5 || args[0] != "/Create" || args[3] != "/XML") return "";
  auto bytes = platform::readFile(args[4]);
  return bytes.ok() ? bytes.value : "";
}

}  // namespace nimbrel::testing
