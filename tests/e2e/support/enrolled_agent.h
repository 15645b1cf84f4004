#pragma once
// An agent home enrolled with the lab console through the built program.
#include <gtest/gtest.h>

#include <string>

#include "foundation/config.h"
#include "support/agent_process.h"
#include "support/lab_console.h"

namespace nimbrel::e2e {

struct EnrolledAgent {
  explicit EnrolledAgent(LabConsole& lab, const std::string& company = "Acme Ltd");
  Config state() const;
  void save(const Config& c) const;
  /// Runs `run`, waits until `done` holds (or `limit` passes), then stops it.
  Finished runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30));
  std::string log() const;
  /// Command results the console recorded for this device, in order.
  Json results() const;
  std::function<bool()> resultsReach(size_t n) const;
  std::function<bool()> heartbeatsReach(int n) const;

  LabConsole& lab;
  testing::AgentSandbox home;
  std::string deviceId;
};

/// A test with a lab console and one agent enrolled with it.
class EnrolledAgentTest : public ::testing::Test {
 protected:
  LabConsole lab;
  EnrolledAgent agent{lab};

  Json results() { return agent.results(); }
  std::function<bool()> resultsReach(size_t n) { return agent.resultsReach(n); }
  std::function<bool()> heartbeatsReach(int n) { return agent.heartbeatsReach(n); }
};

}  // namespace nimbrel::e2e
