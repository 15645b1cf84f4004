#pragma once
// The system hosts file pointed into a temporary SystemRoot, never at a real hosts file, and
// ipconfig answered in-process.
#include <gtest/gtest.h>

#include "foundation/config.h"
#include "foundation/paths.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel::testing {

class HostsFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    tools.answer("ipconfig", 0, "Successfully flushed the DNS Resolver Cache.");
    env.set("NIMBREL_HOSTS", "").set("NIMBREL_DRYRUN", "").set("SystemRoot", root.path());
    std::string etc = root.path();
    for (const char* part : {"System32", "drivers", "etc"}) etc = platform::joinPath(etc, part);
    ASSERT_TRUE(isOk(platform::makeDirs(etc)));
    ASSERT_EQ(hostsPath(), platform::joinPath(etc, "hosts"));
  }
  size_t flushes() const { return tools.calls("ipconfig").size(); }

  TempDir root;
  ToolRecorder tools;
  EnvOverride env;
  Config config;
};

}  // namespace nimbrel::testing
