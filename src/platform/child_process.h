#pragma once
// A program started to run beside this one for as long as it likes: the replacement of the
// agent after an update or a restart. Short tool runs go through runProcess (process.h).
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace nimbrel::platform {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int64_t pid() const { return pid_; }
  /// Waits for the child to end, without a time limit: it is the agent itself, which runs
  /// until it is stopped. Its exit status; a child ended by a signal gives 128 + the signal.
  Result<int> wait();

 private:
  friend Result<ChildProcess> startChildProcess(const std::string&, const std::vector<std::string>&);
  int64_t pid_ = 0;
  void* handle_ = nullptr;  ///< the process handle on Windows; unused elsewhere
};

/// Starts `program` (a full path) with `args`, this process's environment and current folder,
/// and its standard input and outputs on the null device. It is not tied to this process:
/// it goes on when this one ends. Inherits no handle of ours but the null device.
Result<ChildProcess> startChildProcess(const std::string& program, const std::vector<std::string>& args);

/// The arguments this process was started with, without the program name.
std::vector<std::string> ownArguments();

}  // namespace nimbrel::platform
