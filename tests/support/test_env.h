#pragma once
// Helpers for tests: a temporary folder, environment overrides that are undone, a fake clock.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/status.h"
#include "platform/clock.h"

namespace nimbrel {

/// For ASSERT_TRUE(isOk(...)): a failure shows the error's message.
inline ::testing::AssertionResult isOk(const Status& status) {
  if (status.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << status.message();
}

}  // namespace nimbrel

namespace nimbrel::testing {

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

/// Sets variables for the life of the object and restores the old values.
class EnvOverride {
 public:
  EnvOverride() = default;
  ~EnvOverride();
  EnvOverride& set(const std::string& name, const std::string& value);
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::map<std::string, std::string> saved_;
};

/// One agent's world in a temporary folder: ProgramData with its Nimbrel data folder (state
/// file, log, status files) and a hosts file. The one fixture for every test that needs the
/// agent's files, in this process or in an agent program that a test starts.
///
/// `env` points this process at the folder (ProgramData, NIMBREL_HOSTS; NIMBREL_CONFIG and
/// NIMBREL_DRYRUN cleared) and undoes it at the end; a started agent inherits it.
/// `agentEnv` holds what only a started agent gets on top (an empty value removes a
/// variable): dry run, no elevation and no self-update, so a program never touches the
/// machine it runs on.
class AgentSandbox {
 public:
  AgentSandbox();
  ~AgentSandbox();
  AgentSandbox(const AgentSandbox&) = delete;
  AgentSandbox& operator=(const AgentSandbox&) = delete;
  TempDir dir;
  EnvOverride env;
  std::map<std::string, std::string> agentEnv;
  std::string dataDir() const;
  std::string configPath() const;
  std::string hostsPath() const;
  /// A file in the data folder.
  std::string file(const std::string& name) const;
};

class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(int64_t unixSeconds) : nanos_(unixSeconds * 1000000000LL) { platform::setClockForTesting(this); }
  ~FakeClock() override { platform::setClockForTesting(nullptr); }
  int64_t nowUnixNanos() const override { return nanos_; }
  int64_t monotonicNanos() const override { return nanos_; }
  void sleepFor(std::chrono::nanoseconds d) override { nanos_ += d.count(); }
  /// A stop already set ends the wait at once; otherwise the time passes in an instant.
  bool waitFor(const platform::StopToken& stop, std::chrono::nanoseconds d) override {
    if (stop.stopRequested()) return true;
    nanos_ += d.count();
    return stop.stopRequested();
  }
  /// A rung bell ends the wait before any time passes.
  bool waitFor(const platform::StopToken& stop, std::chrono::nanoseconds d, platform::Doorbell& bell) override {
    if (stop.stopRequested()) return true;
    if (bell.rung()) return false;
    return waitFor(stop, d);
  }
  void set(int64_t unixSeconds) { nanos_ = unixSeconds * 1000000000LL; }
  void advance(std::chrono::nanoseconds d) { nanos_ += d.count(); }

 private:
  int64_t nanos_;
};

}  // namespace nimbrel::testing
