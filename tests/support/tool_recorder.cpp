/*
 * Stands in for the process-wide tool runner and answers from a table of rules. answer(),
 * respond() and hang() add rules; runTool() and runOwnProgram() both go through run(), which logs
 * the call, finds a rule and acts on it. Detached starts do not consult the table: they are logged
 * and succeed. One mutex guards the rules and the logs.
 */
#include "support/tool_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace nimbrel::testing {

platform::ProcessResult finishedRun(int exitCode, const std::string& output) {
  platform::ProcessResult result;
  // Set for failing exits too: the program did run, unlike the missing one in run().
  result.started = true;
  result.exitCode = exitCode;
  result.output = output;
  if (exitCode != 0) result.status = Error("exit status " + std::to_string(exitCode));
  return result;
}

// previous_ is read before the body installs this object, so nested recorders must end in reverse
// order.
ToolRecorder::ToolRecorder() : previous_(&toolRunner()) { setToolRunnerForTesting(this); }

ToolRecorder::~ToolRecorder() { setToolRunnerForTesting(previous_); }

ToolRecorder& ToolRecorder::answer(const std::string& tool, int exitCode, const std::string& output,
                                   const std::string& whenArg) {
  return respond(
      tool, [exitCode, output](const std::vector<std::string>&) { return finishedRun(exitCode, output); }, whenArg);
}

ToolRecorder& ToolRecorder::respond(const std::string& tool, Handler handler, const std::string& whenArg) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back({tool, whenArg, std::move(handler)});
  return *this;
}

ToolRecorder& ToolRecorder::hang(const std::string& tool, const std::string& whenArg) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The null handler is the mark by which run() knows a hanging call.
  rules_.push_back({tool, whenArg, nullptr});
  return *this;
}

bool ToolRecorder::matches(const Rule& rule, const std::string& name, const std::vector<std::string>& args) const {
  if (rule.tool != name) return false;
  if (rule.whenArg.empty()) return true;
  if (name == tools::kPowerShell.name) {
    return !args.empty() && args.back().find(rule.whenArg) != std::string::npos;
  }
  // Whole arguments are compared: "add" matches the argument "add" but not "address".
  for (const auto& a : args) {
    if (a == rule.whenArg) return true;
  }
  return false;
}

platform::ProcessResult ToolRecorder::run(const std::string& name, const std::vector<std::string>& args,
                                          const platform::RunLimit& limit) {
  std::optional<Rule> rule;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> call{name};
    call.insert(call.end(), args.begin(), args.end());
    calls_.push_back(std::move(call));
    // Searched from the newest: after answer("netsh", 0) and answer("netsh", 1, "", "add"), a call
    // with "add" ends with 1 and other netsh calls with 0.
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
      if (matches(*it, name, args)) {
        // A copy, so that the lock can be released before the handler runs: a handler may then use
        // this recorder, and a hanging call does not block other threads.
        rule = *it;
        break;
      }
    }
  }
  // The call stays in the log even though it could not start.
  if (!rule) {
    platform::ProcessResult missing;
    missing.status = Error("exec: \"" + name + "\": executable file not found", ErrorKind::NotFound);
    return missing;
  }
  if (rule->handler) return rule->handler(args);

  platform::ProcessResult cut;
  cut.started = true;
  // Checked before the stop, so a call that has both ends as timed out, at once.
  if (limit.timeLimit) {
    cut.status = Error("killed after time-out", ErrorKind::TimedOut);
    return cut;
  }
  // The real steady clock, so this limit runs out even while a test has a fake platform clock
  // installed.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(limit.stopRequested && limit.stopRequested())) {
    if (std::chrono::steady_clock::now() > giveUp) {
      ADD_FAILURE() << name << " hangs without a time limit and nothing stopped it";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Also the result after giving up; the test has failed by then.
  cut.status = Error("stopped", ErrorKind::Stopped);
  return cut;
}

platform::ProcessResult ToolRecorder::runTool(const Tool& tool, const std::vector<std::string>& args,
                                              const platform::RunLimit& limit) {
  return run(tool.name, args, limit);
}

platform::ProcessResult ToolRecorder::runOwnProgram(const std::string& path, const std::vector<std::string>& args,
                                                    const platform::RunLimit& limit) {
  return run(path, args, limit);
}

Status ToolRecorder::startDetachedTool(const Tool& tool, const std::vector<std::string>& args,
                                       const platform::ProcessOptions& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> call{tool.name};
  call.insert(call.end(), args.begin(), args.end());
  detached_.push_back(std::move(call));
  // Pushed under the same lock as the call, so equal indexes in both lists belong to the same
  // start.
  detachedOptions_.push_back(options);
  return ok();
}

std::vector<std::vector<std::string>> ToolRecorder::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::vector<std::string>> ToolRecorder::calls(const std::string& tool) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::vector<std::string>> out;
  for (const auto& c : calls_) {
    // run() puts the name first, so front() exists; a call without arguments gives an empty
    // vector.
    if (c.front() == tool) out.emplace_back(c.begin() + 1, c.end());
  }
  return out;
}

std::vector<std::string> ToolRecorder::scripts() const {
  std::vector<std::string> out;
  // calls() takes the lock itself; holding the non-recursive mutex here as well would deadlock.
  for (const auto& args : calls(tools::kPowerShell.name)) {
    if (!args.empty()) out.push_back(args.back());
  }
  return out;
}

std::vector<std::vector<std::string>> ToolRecorder::detached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return detached_;
}

std::vector<platform::ProcessOptions> ToolRecorder::detachedOptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return detachedOptions_;
}

}  // namespace nimbrel::testing
