#include "foundation/runner.h"

#include "foundation/paths.h"
#include "foundation/text.h"
#include "platform/system_folder.h"
#include "platform/tool_output.h"

namespace nimbrel {

std::string commandLineText(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const auto& a : args) line += " " + a;
  return line;
}

std::string toolPath(const Tool& tool) {
  return platform::systemProgramPath(tool.location.empty() ? tool.name : tool.location);
}

platform::ProcessResult runTool(const Tool& tool, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit) {
  return runTool(tool, args, platform::RunLimit::after(limit));
}

platform::ProcessResult runTool(const Tool& tool, const std::vector<std::string>& args,
                                const platform::RunLimit& limit) {
  auto result = platform::runProcess(toolPath(tool), args, limit, {tool.name, platform::systemFolder()});
  result.output = platform::toolOutputText(result.output);
  return result;
}

Status sh(std::vector<std::string>& planned, OnFailure onFailure, const Tool& tool,
          const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  std::string line = commandLineText(tool.name, args);
  if (dryRun()) {
    planned.push_back(line);
    return ok();
  }
  auto result = runTool(tool, args, limit);
  if (!result.status.ok() && onFailure == OnFailure::Report) {
    return Error(line + ": " + result.status.message() + " " + trimSpace(result.output), result.status.error());
  }
  return ok();
}

platform::ProcessResult runProgram(const std::string& path, const std::vector<std::string>& args,
                                   const platform::RunLimit& limit) {
  return platform::runProcess(path, args, limit);
}

}  // namespace nimbrel
