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

}  // namespace nimbrel::e2e
