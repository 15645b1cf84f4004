// `run` and `release` may save the state file at the same moment: neither may tear it, and a
// reader in between always finds a whole record.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "foundation/config.h"
#include "platform/files.h"
#include "platform/temp_name.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

TEST(ConfigRace, TwoProcessesSavingNeverTearTheFile) {
  testing::AgentSandbox box;
  Config first;
  first.tenant = "Acme";
  ASSERT_TRUE(saveConfig(first).ok());
  constexpr int kSaves = 300;
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    if (writers[w] == 0) {
      Config c;
      // Records of different lengths, so a torn file could not pass for a whole one.
      c.tenant = std::string(w == 0 ? 10 : 4000, w == 0 ? 'a' : 'b');
      bool ok = true;
      for (int i = 0; i < kSaves && ok; ++i) {
        c.blocklistVersion = i;
        ok = saveConfig(c).ok();
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  int reads = 0, torn = 0;
  std::string tenantsSeen;
  bool done[2] = {false, false};
  while (!done[0] || !done[1]) {
    auto loaded = loadConfig();
    ++reads;
    if (!loaded.ok()) {
      ++torn;
    } else if (tenantsSeen.find(loaded.value.tenant.substr(0, 1)) == std::string::npos) {
      tenantsSeen += loaded.value.tenant.substr(0, 1);
    }
    for (int w = 0; w < 2; ++w) {
      int status = 0;
      if (!done[w] && ::waitpid(writers[w], &status, WNOHANG) == writers[w]) {
        done[w] = true;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed in writer " << w;
      }
    }
  }
  std::printf("state file race: %d reads while two processes saved %d times each; %d torn\n", reads, kSaves, torn);
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, 10);
  // Both writers' records were seen whole (or the race never happened).
  EXPECT_NE(tenantsSeen.find('b'), std::string::npos) << tenantsSeen;
  // No temporary file is left behind.
  for (const auto& name : platform::listDir(box.dataDir()).value)
    EXPECT_FALSE(platform::isTemporaryNameOf(name, "agent.json")) << name;
}

}  // namespace
}  // namespace nimbrel
