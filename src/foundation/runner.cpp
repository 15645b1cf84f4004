/*
 * Sends program starts through one process-wide ToolRunner pointer, which by default leads to real
 * processes. The free functions forward to the runner installed at that moment, so a replacement
 * takes effect at the next call. `sh` sits above them and alone looks at the dry-run switch;
 * calling runTool directly runs the tool regardless.
 */
#include "foundation/runner.h"

#include <atomic>

#include "foundation/paths.h"
#include "foundation/text.h"
#include "platform/system_folder.h"
#include "platform/tool_output.h"

namespace nimbrel {
namespace {

class ProcessToolRunner final : public ToolRunner {
 public:
  platform::ProcessResult runTool(const Tool& tool, const std::vector<std::string>& args,
                                  const platform::RunLimit& limit) override {
    auto result = platform::runProcess(toolPath(tool), args, limit, {tool.name, platform::systemFolder()});
    result.output = platform::toolOutputText(result.output);
    return result;
  }

  platform::ProcessResult runOwnProgram(const std::string& path, const std::vector<std::string>& args,
                                        const platform::RunLimit& limit) override {
    return platform::runProcess(path, args, limit);
  }

  Status startDetachedTool(const Tool& tool, const std::vector<std::string>& args,
                           const platform::ProcessOptions& options) override {
    // Works on a copy: cmdQuoting and the other options pass through, while the name and folder
    // are overwritten whatever the caller set.
    platform::ProcessOptions inSystemFolder = options;
    inSystemFolder.name = tool.name;
    inSystemFolder.workingDir = platform::systemFolder();
    return platform::startDetached(toolPath(tool), args, inSystemFolder);
  }
};

ProcessToolRunner processRunner;
// Does not own its target: an installed runner must outlive every call made through it.
std::atomic<ToolRunner*> current{&processRunner};

}  // namespace

ToolRunner& toolRunner() { return *current.load(); }
void setToolRunnerForTesting(ToolRunner* runner) { current = runner ? runner : &processRunner; }

std::string commandLineText(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const auto& a : args) line += " " + a;
  return line;
}

std::string toolPath(const Tool& tool) {
  // kNetsh has no location and resolves by its name; kPowerShell resolves by its longer location
  // yet still shows as "powershell" in errors.
  return platform::systemProgramPath(tool.location.empty() ? tool.name : tool.location);
}

platform::ProcessResult runTool(const Tool& tool, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit) {
  return runTool(tool, args, platform::RunLimit::after(limit));
}

platform::ProcessResult runTool(const Tool& tool, const std::vector<std::string>& args,
                                const platform::RunLimit& limit) {
  return toolRunner().runTool(tool, args, limit);
}

Status sh(std::vector<std::string>& planned, OnFailure onFailure, const Tool& tool,
          const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  // Built before the dry-run check because the plan and the error text both use it.
  std::string line = commandLineText(tool.name, args);
  if (dryRun()) {
    planned.push_back(line);
    return ok();
  }
  auto result = runTool(tool, args, limit);
  // Under Ignore even a tool that could not be started counts as success, so callers cannot tell
  // the difference.
  if (!result.status.ok() && onFailure == OnFailure::Report) {
    return Error(line + ": " + result.status.message() + " " + trimSpace(result.output), result.status.error());
  }
  return ok();
}

platform::ProcessResult runOwnProgram(const std::string& path, const std::vector<std::string>& args,
                                      const platform::RunLimit& limit) {
  return toolRunner().runOwnProgram(path, args, limit);
}

}  // namespace nimbrel
