#pragma once
// Tools and programs answered in-process: while a ToolRecorder lives, every start of a system
// tool or of a program of our own is recorded (name, then arguments) and answered from a
// table instead of starting anything. Both builds run the same tables, the Windows one under
// Wine, so the logic that drives Windows tools is tested as Windows code.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/runner.h"

namespace nimbrel::testing {

class ToolRecorder final : public ToolRunner {
 public:
  /// What a call learns from its arguments when a test needs more than a fixed answer.
  using Handler = std::function<platform::ProcessResult(const std::vector<std::string>& args)>;

  /// Installs itself as the process-wide runner; the destructor puts the previous one back.
  ToolRecorder();
  ~ToolRecorder() override;
  ToolRecorder(const ToolRecorder&) = delete;
  ToolRecorder& operator=(const ToolRecorder&) = delete;

  /// Calls of `tool` (a Tool's name such as "netsh", or a program's full path) print `output`
  /// and end with `exitCode`. With `whenArg`, only calls that hold an argument equal to it;
  /// for "powershell", only scripts (the last argument) that contain it. The newest answer that
  /// matches wins, so a test can answer generally first and then the exceptions. A tool no
  /// answer matches cannot be started: the result a missing program gives.
  ToolRecorder& answer(const std::string& tool, int exitCode, const std::string& output = "",
                       const std::string& whenArg = "");
  /// The same, answered by `handler`.
  ToolRecorder& respond(const std::string& tool, Handler handler, const std::string& whenArg = "");
  /// Matching calls never end by themselves: a call with a time limit ends as cut off at it
  /// (no time passes); one without ends when its stop turns true (ADD_FAILURE after 10 s).
  ToolRecorder& hang(const std::string& tool, const std::string& whenArg = "");

  /// Every call so far, in order: the tool's name (a program: its path), then its arguments.
  std::vector<std::vector<std::string>> calls() const;
  /// The argument vectors of every call of `tool`.
  std::vector<std::vector<std::string>> calls(const std::string& tool) const;
  /// The script (last argument) of every PowerShell call.
  std::vector<std::string> scripts() const;
  /// Detached starts, as calls() shows them.
  std::vector<std::vector<std::string>> detached() const;
  /// The options of each detached start, in the same order (cmd's own quoting is one of them).
  std::vector<platform::ProcessOptions> detachedOptions() const;

  platform::ProcessResult runTool(const Tool& tool, const std::vector<std::string>& args,
                                  const platform::RunLimit& limit) override;
  platform::ProcessResult runOwnProgram(const std::string& path, const std::vector<std::string>& args,
                                        const platform::RunLimit& limit) override;
  Status startDetachedTool(const Tool& tool, const std::vector<std::string>& args,
                           const platform::ProcessOptions& options) override;

 private:
  struct Rule {
    std::string tool, whenArg;
    Handler handler;  ///< empty: hangs
  };
  platform::ProcessResult run(const std::string& name, const std::vector<std::string>& args,
                              const platform::RunLimit& limit);
  bool matches(const Rule& rule, const std::string& name, const std::vector<std::string>& args) const;

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<std::vector<std::string>> calls_, detached_;
  std::vector<platform::ProcessOptions> detachedOptions_;
  ToolRunner* previous_;
};

/// A finished run as a real one reports it: exit status 0 is success, any other an error
/// "exit status N".
platform::ProcessResult finishedRun(int exitCode, const std::string& output);

}  // namespace nimbrel::testing
