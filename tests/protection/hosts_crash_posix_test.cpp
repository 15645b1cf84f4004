// A process killed at any moment while rewriting the hosts file leaves the old or the new file,
// never a cut one.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/files.h"
#include "platform/temp_name.h"
#include "protection/hosts_file.h"
#include "protection/hosts_rewriter_lists.h"
#include "support/test_env.h"

extern char** environ;

namespace nimbrel {
namespace {

TEST(HostsCrash, KilledWriterNeverLeavesACutFile) {
  testing::AgentSandbox sandbox;
  const std::string path = sandbox.hostsPath();
  const std::string base = testing::kRewriterBaseHosts;
  const std::vector<std::string> lists[] = {testing::rewriterList(0), testing::rewriterList(1)};
  const std::string withList[] = {rewriteHostsText(base, buildBlockEntries(lists[0], "")),
                                  rewriteHostsText(base, buildBlockEntries(lists[1], ""))};
  ASSERT_NE(withList[0].size(), withList[1].size());
  ASSERT_TRUE(isOk(platform::writeFile(path, base)));

  std::mt19937 rng(std::random_device{}());
  const int kills = 250;
  int seen[3] = {0, 0, 0};  // base, list 0, list 1
  int strayTempFiles = 0;
  int firstListDone = 0;  // kills after the child's first write, before its second
  // Temporary names are random: a kill mid-write shows as one more temporary file in the folder.
  auto temporaries = [&] {
    size_t n = 0;
    for (const auto& name : platform::listDir(sandbox.dir.path()).value)
      n += platform::isTemporaryNameOf(name, "hosts");
    return n;
  };
  size_t temporariesBefore = temporaries();
  for (int i = 0; i < kills; ++i) {
    char program[] = NIMBREL_HOSTS_REWRITER;
    char firstList[] = {static_cast<char>('0' + i % 2), '\0'};
    char* argv[] = {program, firstList, nullptr};
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    ASSERT_EQ(rc, 0);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child did not start rewriting";
    ::close(ready[0]);
    // A round takes 10 to 60 ms here (building, writing, flushing to disk): the kills land
    // anywhere within the first rounds.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 80000)(rng)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that ended by itself would mean the rewriting failed.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << i;

    auto content = platform::readFile(path);
    ASSERT_TRUE(content.ok()) << "round " << i << ": " << content.status.message();
    if (content.value == base) {
      ++seen[0];
    } else if (content.value == withList[0]) {
      ++seen[1];
      firstListDone += i % 2 == 0;
    } else if (content.value == withList[1]) {
      ++seen[2];
      firstListDone += i % 2 == 1;
    } else {
      FAIL() << "round " << i << ": hosts file is neither the old nor the new content (" << content.value.size()
             << " bytes)";
    }
    // The temporary file of a writer killed mid-write stays behind.
    const size_t temporariesNow = temporaries();
    if (temporariesNow > temporariesBefore) ++strayTempFiles;
    temporariesBefore = temporariesNow;
  }
  std::printf(
      "hosts crash test: %d kills; file held the base %d times, list A %d times, list B %d times; "
      "%d times the list the child began with; %d kills left a temporary file behind\n",
      kills, seen[0], seen[1], seen[2], firstListDone, strayTempFiles);
  ::testing::Test::RecordProperty("stray_temp_files", strayTempFiles);
  // Both lists must have been caught, or the kills did not land across the rewriting.
  EXPECT_GT(seen[1], 0);
  EXPECT_GT(seen[2], 0);
  EXPECT_GT(strayTempFiles, 0) << "no kill landed inside a write";
  EXPECT_LT(firstListDone, kills) << "no kill landed before a child's first write finished";
  auto names = platform::listDir(sandbox.dir.path());
  ASSERT_TRUE(names.ok());
  for (const auto& n : names.value)
    EXPECT_TRUE(n == "hosts" || n == "Nimbrel" || n.rfind("hosts.nimbrel-tmp-", 0) == 0) << n;
}

}  // namespace
}  // namespace nimbrel
