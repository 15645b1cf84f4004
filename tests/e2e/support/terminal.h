#pragma once
// A program driven through a pseudo-terminal, as a person at a console window would: its
// standard input is a terminal, so it sees typed lines and an end of input (Ctrl+D).
#include <chrono>
#include <string>
#include <vector>

#include "support/agent_process.h"

namespace nimbrel::e2e {

/// Runs `program` with `args` and the agent's environment of `home` on a new terminal
/// (echo and output processing off), types `typed` and then ends the input, and collects
/// everything it wrote until it ends (killed after `limit`). Standard output and error
/// output both reach the terminal, so `out` holds both in order; `err` stays empty.
Finished runInTerminal(const testing::AgentSandbox& home, const std::string& program,
                       const std::vector<std::string>& args, const std::string& typed,
                       std::chrono::seconds limit = std::chrono::seconds(90));

/// Runs `argv` (a program and its arguments) with the agent's environment of `home`, the
/// text `input` on standard input (a file), and collects its output streams.
Finished runWithInput(const testing::AgentSandbox& home, const std::vector<std::string>& argv, const std::string& input,
                      std::chrono::seconds limit = std::chrono::seconds(90));

/// The installer build: the Linux program, or nimbrel-installer.exe beside the Windows agent
/// that the tests run under Wine (NIMBREL_E2E_WINE_AGENT), started through scripts/wine-run.
std::vector<std::string> installerCommand();
/// The shipped build, the same way.
std::vector<std::string> agentCommand();

}  // namespace nimbrel::e2e
