#pragma once
// The built program as a child process with its own environment and separate output streams.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace nimbrel::e2e {

struct Finished {
  int status = -1;  ///< exit status; -1 when killed by a signal or still running
  std::string out;
  std::string err;
};

/// A home for one agent: ProgramData, the state file and the hosts file in a temporary folder.
class AgentHome {
 public:
  AgentHome();
  testing::TempDir dir;
  std::map<std::string, std::string> env;  ///< set for the child on top of this process's environment
  std::string dataDir() const;
  std::string configPath() const;
  std::string hostsPath() const;
  std::string file(const std::string& name) const;  ///< in the data directory

  /// Runs the agent to its end (killed after `limit`).
  Finished run(const std::vector<std::string>& args, const std::string& stdinText = "",
               std::chrono::seconds limit = std::chrono::seconds(60)) const;
};

/// A running agent (for `run`), stopped with a signal.
class AgentProcess {
 public:
  AgentProcess(const AgentHome& home, const std::vector<std::string>& args);
  ~AgentProcess();
  void signal(int sig);
  /// Waits for the end; status -1 after `limit`.
  Finished wait(std::chrono::seconds limit = std::chrono::seconds(60));
  bool running();

 private:
  int pid_ = -1;
  std::string outPath_, errPath_;
  bool done_ = false;
  Finished result_;
};

/// Polls `condition` every 50 ms until it holds or `limit` passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace nimbrel::e2e
