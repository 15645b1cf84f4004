#pragma once
// An agent home enrolled with the lab console through the built program.
#include <string>

#include "foundation/config.h"
#include "support/agent_process.h"
#include "support/lab_console.h"

namespace nimbrel::e2e {

struct EnrolledAgent {
  explicit EnrolledAgent(LabConsole& lab, const std::string& company = "Acme Ltd");
  Config state() const;
  void save(const Config& c) const;
  /// Runs `run`, waits until `done` holds (or `limit` passes), then stops it with SIGTERM.
  Finished runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30));
  std::string log() const;
  /// Command results the console recorded for this device, in order.
  Json results() const;
  std::function<bool()> resultsReach(size_t n) const;
  std::function<bool()> heartbeatsReach(int n) const;

  LabConsole& lab;
  AgentHome home;
  std::string deviceId;
};

}  // namespace nimbrel::e2e
