#pragma once
// The built program as a child process with its own environment and separate output streams:
// the Linux program, or nimbrel-agent.exe under Wine when NIMBREL_E2E_WINE_AGENT names it.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace nimbrel::e2e {

struct Finished {
  int status = -1;  ///< exit status; -1 when killed by a signal or still running
  std::string out;  ///< under Wine with "\r\n" turned into "\n", as the C runtime wrote it
  std::string err;
};

/// True when the tests drive nimbrel-agent.exe under Wine instead of the Linux program.
bool underWine();

/// A path as the agent sees it: unchanged on Linux, "Z:\tmp\..." under Wine.
std::string agentPath(const std::string& path);

/// The environment a started agent gets: this process's with `home.agentEnv` on top (and,
/// under Wine, the paths it opens in Windows form).
std::vector<std::string> environmentFor(const testing::AgentSandbox& home);

/// Runs the agent in `home` to its end (killed after `limit`).
Finished runAgent(const testing::AgentSandbox& home, const std::vector<std::string>& args,
                  const std::string& stdinText = "", std::chrono::seconds limit = std::chrono::seconds(60));

/// The program the tests run: the Linux program, or nimbrel-agent.exe under Wine.
std::string agentProgram();
/// As runAgent, with a copy of agentProgram() at `program` (a Unix path).
Finished runAgentAt(const std::string& program, const testing::AgentSandbox& home, const std::vector<std::string>& args,
                    const std::string& stdinText = "", std::chrono::seconds limit = std::chrono::seconds(60));

/// A running agent (for `run`).
class AgentProcess {
 public:
  /// `program` runs instead of the built program (a copy of it elsewhere); under Wine an .exe.
  AgentProcess(const testing::AgentSandbox& home, const std::vector<std::string>& args,
               const std::string& program = "");
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;
  /// Asks the agent to stop as Ctrl+C or a service stop would: SIGTERM on Linux; under Wine
  /// SIGINT, which Wine hands to the program's console handler as CTRL_C_EVENT.
  void stop();
  /// Kills the agent and every process it started at once, as a crash or power cut would.
  void killGroup();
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

/// Ends the test as skipped, naming what Wine cannot show, when it runs under Wine.
#define NIMBREL_SKIP_UNDER_WINE(why)                                    \
  do {                                                                  \
    if (::nimbrel::e2e::underWine()) GTEST_SKIP() << "Wine: " << (why); \
  } while (0)
