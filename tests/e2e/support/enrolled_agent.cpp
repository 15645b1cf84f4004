/*
 * Enrols an agent home by running the built program against the lab console, then shows what the
 * agent did from both sides: its state file and log, and the console's record of the device.
 */
#include "support/enrolled_agent.h"

#include <gtest/gtest.h>

#include "platform/files.h"

namespace nimbrel::e2e {

EnrolledAgent::EnrolledAgent(LabConsole& l, const std::string& company) : lab(l) {
  Finished r = runAgent(home, {"enroll", "--server", lab.url(), "--code", lab.newCode(company)});
  EXPECT_EQ(r.status, 0) << r.err;
  deviceId = state().deviceId;
}

Config EnrolledAgent::state() const {
  auto text = platform::readFile(home.configPath());
  // An unreadable state file gives a default Config instead of an error.
  return text.ok() ? configFromJson(text.value).value : Config{};
}

void EnrolledAgent::save(const Config& c) const {
  EXPECT_TRUE(isOk(platform::writeFile(home.configPath(), dumpIndented(configToJson(c)), 0600)));
}

Finished EnrolledAgent::runUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  AgentProcess agent(home, {"run", "--interval", "15"});
  bool reached = waitUntil(done, limit);
  // Does not return early: the agent is stopped and collected after a timeout too.
  EXPECT_TRUE(reached) << "the agent did not get there in time; log:\n" << log();
  agent.stop();
  return agent.wait();
}

std::string EnrolledAgent::log() const { return platform::readFile(home.file("agent.log")).value; }

Json EnrolledAgent::results() const { return lab.device(deviceId).value("results", Json::array()); }

std::function<bool()> EnrolledAgent::resultsReach(size_t n) const {
  // Captures this, so the predicate must not outlive the agent; each call asks the console afresh.
  return [this, n] { return results().size() >= n; };
}

std::function<bool()> EnrolledAgent::heartbeatsReach(int n) const {
  return [this, n] { return lab.device(deviceId).value("heartbeats", 0) >= n; };
}

}  // namespace nimbrel::e2e
