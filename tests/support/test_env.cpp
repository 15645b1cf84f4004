/*
 * Gives tests a private folder, environment changes that are undone, and an agent data folder
 * built from the two. AgentSandbox redirects the environment first and then creates the data
 * folder; its members undo both when it goes.
 */
#include "support/test_env.h"

#include <filesystem>
#include <random>

#include "foundation/paths.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace nimbrel::testing {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("nimbrel-test-" + std::to_string(rd()));
    // False means that the name is taken, so another number is drawn; other errors throw.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  // The error_code form reports a failed removal without throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return platform::joinPath(path_, name); }

EnvOverride::~EnvOverride() {
  for (const auto& [name, value] : saved_) platform::setEnv(name, value);
}

EnvOverride& EnvOverride::set(const std::string& name, const std::string& value) {
  // Only the first set() saves: with A=1, setting 2 and then 3 still restores 1.
  if (!saved_.count(name)) saved_[name] = platform::getEnv(name);
  platform::setEnv(name, value);
  return *this;
}

AgentSandbox::AgentSandbox() {
  env.set("ProgramData", dir.path());
  env.set("NIMBREL_CONFIG", "");
  env.set("NIMBREL_HOSTS", hostsPath());
  env.set("NIMBREL_DRYRUN", "");
  agentEnv = {{"NIMBREL_DRYRUN", "1"}, {"NIMBREL_SKIP_ELEVATE", "1"}, {"NIMBREL_NO_AUTOUPDATE", "1"}};
  EXPECT_TRUE(isOk(platform::makeDirs(dataDir())));
  setConfigPath("");
}

// After this body env is restored, then dir is removed, in reverse order of declaration.
AgentSandbox::~AgentSandbox() { setConfigPath(""); }

std::string AgentSandbox::dataDir() const { return platform::joinPath(dir.path(), "Nimbrel"); }
std::string AgentSandbox::configPath() const { return file("agent.json"); }
std::string AgentSandbox::hostsPath() const { return dir.file("hosts"); }
std::string AgentSandbox::file(const std::string& name) const { return platform::joinPath(dataDir(), name); }

}  // namespace nimbrel::testing
