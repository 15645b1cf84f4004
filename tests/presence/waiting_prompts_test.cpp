/*
 * Checks which replies count as answers to a restart prompt and how the list of prompts still
 * waiting is kept. recordWaitingPrompt stores an id with the time it was asked,
 * answersWaitingPrompt accepts a reply when the id still waits and the choice is one the prompt
 * offers, and settleRestartReply ends the wait on a final answer. The list lives in the file at
 * waitingPromptsPath(), so each test that touches it starts with its own AgentSandbox. Ages come
 * from the FakeClock, which is set before the first prompt is recorded.
 */
#include "presence/waiting_prompts.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/path_text.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

using testing::AgentSandbox;
using testing::FakeClock;

constexpr int64_t kNow = 1772719629;  // 2026-03-05T14:07:09Z

// The match is exact: letter case, spaces and text on either side count. A time needs a
// three-letter day and two-digit hour and minute from 00:00 to 23:59, so 8:00, 24:00 and 20:60
// fail.
TEST(RestartChoice, OnlyThePromptsOwnAnswers) {
  struct Case {
    const char* choice;
    bool accepted;
  } cases[] = {
      {"restart now", true},
      {"remind me in 1 hour", true},
      {"restart at Tue 20:00", true},
      {"restart at Sun 00:00", true},
      {"restart at Sat 23:59", true},
      {"", false},
      {"now", false},
      {"Restart now", false},
      {"restart now ", false},
      {"restart at Tue 24:00", false},
      {"restart at Tue 20:60", false},
      {"restart at Tue 8:00", false},
      {"restart at Tuesday 20:00", false},
      {"restart at tue 20:00", false},
      {"restart at Tue 20:00 - call IT on 555-0100", false},
      {"the user chose: restart now", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isRestartChoice(c.choice), c.accepted) << c.choice;
}

TEST(WaitingPrompts, OnlyAPromptThatWaitsIsAnsweredAndAFinalAnswerEndsTheWait) {
  AgentSandbox sandbox;
  FakeClock clock(kNow);
  ASSERT_TRUE(recordWaitingPrompt("cmd-1").ok());
  EXPECT_TRUE(answersWaitingPrompt("cmd-1", "restart now"));
  EXPECT_FALSE(answersWaitingPrompt("cmd-2", "restart now")) << "an id this agent never asked";
  EXPECT_FALSE(answersWaitingPrompt("cmd-1", "wipe the disk")) << "an answer the prompt never offers";

  // A valid choice but not a final one, so settling it must not take cmd-1 off the list.
  settleRestartReply("cmd-1", "remind me in 1 hour");
  EXPECT_TRUE(answersWaitingPrompt("cmd-1", "restart at Thu 20:00")) << "a reminder keeps the prompt waiting";
  settleRestartReply("cmd-1", "restart at Thu 20:00");
  EXPECT_FALSE(answersWaitingPrompt("cmd-1", "restart now")) << "a final answer ends the wait";
}

TEST(WaitingPrompts, KeptInAPrivateFileBoundedInNumberAndAge) {
  AgentSandbox sandbox;
  FakeClock clock(kNow);
  // Ids run from cmd-0 to cmd-24, which fits a limit of 20: the first five are pushed out and
  // cmd-5 becomes the oldest.
  for (size_t i = 0; i < kWaitingPromptsLimit + 5; ++i) {
    ASSERT_TRUE(recordWaitingPrompt("cmd-" + std::to_string(i)).ok());
    clock.advance(std::chrono::seconds(1));
  }
  // Read back from the file, as a restarted agent would.
  auto prompts = loadWaitingPrompts();
  ASSERT_EQ(prompts.size(), kWaitingPromptsLimit);
  EXPECT_EQ(prompts.front().id, "cmd-5") << "the oldest are pushed out";
  EXPECT_FALSE(answersWaitingPrompt("cmd-0", "restart now"));
  EXPECT_TRUE(answersWaitingPrompt("cmd-24", "restart now"));
  EXPECT_EQ(platform::dirName(waitingPromptsPath()), sandbox.dataDir());
  if (platform::pathSeparator() == '/') {
    auto info = platform::fileInfo(waitingPromptsPath());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mode & 0777, 0600u) << "only the agent's account reads the list";
  }

  // cmd-24 was asked a second ago.
  clock.advance(std::chrono::seconds(kWaitingPromptAge - 1));
  EXPECT_TRUE(answersWaitingPrompt("cmd-24", "restart now")) << "exactly the age limit still waits";
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(answersWaitingPrompt("cmd-24", "restart now"));
  // cmd-24 was asked last, so once it is too old no other prompt can still wait.
  EXPECT_TRUE(loadWaitingPrompts().empty());
}

// A restarted agent, perhaps of a newer build, reads the list this one saved.
TEST(WaitingPrompts, TheFileHoldsEachPromptsTimeAndId) {
  AgentSandbox sandbox;
  FakeClock clock(kNow);
  ASSERT_TRUE(recordWaitingPrompt("cmd-1").ok());
  clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(recordWaitingPrompt("cmd-2").ok());
  // The exact text is pinned, keys in alphabetical order; the second time is 1772719629 + 5.
  EXPECT_EQ(platform::readFile(waitingPromptsPath()).value,
            R"({"prompts":[{"asked":1772719629,"id":"cmd-1"},{"asked":1772719634,"id":"cmd-2"}]})");

  // Keys in the other order must load too. The time lies 29 seconds before the clock, well within
  // the age limit.
  ASSERT_TRUE(platform::writeFile(waitingPromptsPath(), R"({"prompts":[{"id":"cmd-7","asked":1772719600}]})").ok());
  auto prompts = loadWaitingPrompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].id, "cmd-7");
  EXPECT_EQ(prompts[0].askedUnix, 1772719600);
}

TEST(WaitingPrompts, AnUnreadableListBelievesNoReply) {
  AgentSandbox sandbox;
  FakeClock clock(kNow);
  // The last text holds a fresh, well-formed entry for cmd-1, so its outer shape alone makes it
  // unusable.
  for (const std::string text : {"not json", R"({"prompts":"cmd-1"})", R"([{"id":"cmd-1","asked":1772719629}])"}) {
    ASSERT_TRUE(platform::writeFile(waitingPromptsPath(), text).ok());
    EXPECT_FALSE(answersWaitingPrompt("cmd-1", "restart now")) << text;
  }
}

}  // namespace
}  // namespace nimbrel
