/*
 * Runs reply delivery in a sandboxed data folder against an address where nothing listens, so the
 * outcome is read from the files left behind and from the log. One test puts in more files than a
 * single check-in takes and looks at which go first. The other feeds replies one at a time to a
 * recorded prompt, each judged against the state the earlier ones left. A report that cannot be
 * sent still leaves a log line, which proves the reply was accepted.
 */
#include "checkin/user_files_delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "foundation/log.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "presence/waiting_prompts.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

TEST(ReplyDelivery, AFloodIsDeliveredABoundedNumberAtATimeOldestFirst) {
  testing::AgentSandbox sandbox;
  const std::string replies = platform::joinPath(sandbox.dataDir(), "replies");
  ASSERT_TRUE(platform::makeDirs(replies).ok());
  constexpr int kFiles = 120;
  for (int i = 0; i < kFiles; ++i) {
    // Every name has 19 digits, so sorting as text equals sorting by number and the lowest name is
    // the oldest.
    const std::string name = std::to_string(1700000000000000000LL + i) + ".json";
    ASSERT_TRUE(platform::writeFile(platform::joinPath(replies, name), R"({"id":"c","choice":"now"})").ok());
  }
  Config config;
  config.server = "http://127.0.0.1:1";  // nothing listens: each report fails at once
  const auto start = std::chrono::steady_clock::now();
  deliverReplies(config);
  const auto took = std::chrono::steady_clock::now() - start;
  auto left = platform::listDir(replies).value;
  ASSERT_EQ(left.size(), static_cast<size_t>(kFiles) - kRepliesPerCheckin);
  // Offsets below the limit are gone, so the first name left has the limit itself as its offset.
  // This relies on listDir returning sorted names.
  EXPECT_EQ(left.front(), std::to_string(1700000000000000000LL + kRepliesPerCheckin) + ".json");
  std::printf("reply flood: %zu of %d files in one check-in took %lld ms\n", kRepliesPerCheckin, kFiles,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // Three calls in all must clear 120 files, so this fails if kRepliesPerCheckin drops below 40.
  deliverReplies(config);
  deliverReplies(config);
  EXPECT_TRUE(platform::listDir(replies).value.empty());
}

// Moves one character past each match, so overlapping matches count: "aa" is found twice in "aaa".
size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ReplyDelivery, OnlyAnswersToAWaitingPromptReachTheConsole) {
  testing::AgentSandbox sandbox;
  const std::string replies = platform::joinPath(sandbox.dataDir(), "replies");
  ASSERT_TRUE(platform::makeDirs(replies).ok());
  ASSERT_TRUE(recordWaitingPrompt("prompt-1").ok());
  struct Case {
    const char* reply;
    bool reported;
  } cases[] = {
      {R"({"id":"UNINSTALL-7","choice":"restart now"})", false},    // an id this agent never asked
      {R"({"id":"prompt-1","choice":"Call IT 555-0100"})", false},  // not one of the prompt's answers
      {R"({"id":"prompt-1","choice":"remind me in 1 hour"})", true},
      {R"({"id":"prompt-1","choice":"restart at Tue 20:00"})", true},  // a reminder kept it waiting
      {R"({"id":"prompt-1","choice":"restart now"})", false},          // the final answer ended the wait
  };
  Config config;
  config.server = "http://127.0.0.1:1";               // nothing listens: a report shows as "not delivered"
  ASSERT_TRUE(logToFile(sandbox.file("agent.log")));  // later lines go to the error stream again
  for (const auto& c : cases) {
    // The log grows across cases; remembering its length here lets each case search just the lines
    // it added.
    const std::string log = platform::readFile(sandbox.file("agent.log")).value;
    ASSERT_TRUE(platform::writeFile(platform::joinPath(replies, "1700000000000000000.json"), c.reply).ok());
    deliverReplies(config);
    const std::string added = platform::readFile(sandbox.file("agent.log")).value.substr(log.size());
    EXPECT_EQ(countOf(added, "result of command prompt-1 (RESTART_PROMPT)"), c.reported ? 1u : 0u) << c.reply;
    EXPECT_EQ(countOf(added, "result of command UNINSTALL-7"), 0u) << c.reply;
    EXPECT_EQ(countOf(added, "reply file dropped"), c.reported ? 0u : 1u) << c.reply;
    EXPECT_TRUE(platform::listDir(replies).value.empty()) << "every reply file is removed: " << c.reply;
  }
}

}  // namespace
}  // namespace nimbrel
