/*
 * Follows the restart question from the user's answer to its effects. restartPlan is tested as a
 * pure function of the button code and the time, giving the shutdown arguments, the choice text
 * and an optional reminder. restartPromptText is checked for its wording. askRestart then joins
 * them: it shows the box on a headless UI, runs the shutdown tool, writes a reply file and hands a
 * reminder back through its last parameter.
 */
#include "presence/restart_prompt.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/civil_time.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/ui_headless.h"
#include "platform/utf16.h"
#include "presence/tray_files.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

using platform::button::kCancel;
using platform::button::kNo;
using platform::button::kNone;
using platform::button::kYes;
using testing::AgentSandbox;
using testing::FakeClock;

constexpr int64_t kNanos = 1000000000LL;
const std::string kYesMessage = "Nimbrel update: restarting in 1 minute, as you chose. Save your work.";
// Names the hour but no day, so the same text serves a restart tonight and one tomorrow evening.
const std::string kEveningMessage = "Nimbrel update: this computer restarts at 8 PM, as you chose.";

// Tuesday 3 March 2026 at the given local time. Built from local time, so the cases hold in
// whatever zone the test runs (no change to or from summer time falls on these days).
int64_t tuesdayAt(int hour, int minute, int second = 0) {
  return platform::unixFromLocal({2026, 3, 3, hour, minute, second});
}

TEST(RestartPlan, EachAnswerGivesItsShutdownArgumentsAndChoice) {
  struct Case {
    const char* name;
    int answer;
    int64_t nowNanos;
    std::vector<std::string> args;
    std::string choice;
  };
  // The delay is the number of seconds to the next 20:00 that is more than five minutes away. At
  // 19:54 that is 360; at 19:55 exactly 300 remain, which is too close, so a day is added: 300 +
  // 86400 = 86700. At 21:00 the 23 hours to the next evening give 82800. Half a second past 19:54
  // leaves 359.5, cut to 359.
  const Case cases[] = {
      {"yes restarts in a minute",
       kYes,
       tuesdayAt(19, 54) * kNanos,
       {"/r", "/t", "60", "/c", kYesMessage},
       "restart now"},
      {"cancel at 19:54 is today 20:00",
       kCancel,
       tuesdayAt(19, 54) * kNanos,
       {"/r", "/t", "360", "/c", kEveningMessage},
       "restart at Tue 20:00"},
      {"cancel at 19:56 is tomorrow",
       kCancel,
       tuesdayAt(19, 56) * kNanos,
       {"/r", "/t", "86640", "/c", kEveningMessage},
       "restart at Wed 20:00"},
      {"cancel at 21:00 is tomorrow",
       kCancel,
       tuesdayAt(21, 0) * kNanos,
       {"/r", "/t", "82800", "/c", kEveningMessage},
       "restart at Wed 20:00"},
      {"exactly five minutes before is too close",
       kCancel,
       tuesdayAt(19, 55) * kNanos,
       {"/r", "/t", "86700", "/c", kEveningMessage},
       "restart at Wed 20:00"},
      {"a part second is cut toward zero",
       kCancel,
       tuesdayAt(19, 54) * kNanos + kNanos / 2,
       {"/r", "/t", "359", "/c", kEveningMessage},
       "restart at Tue 20:00"},
      {"morning is this evening",
       kCancel,
       tuesdayAt(8, 0) * kNanos,
       {"/r", "/t", "43200", "/c", kEveningMessage},
       "restart at Tue 20:00"},
      {"a box that could not be shown counts as cancel",
       kNone,
       tuesdayAt(19, 54) * kNanos,
       {"/r", "/t", "360", "/c", kEveningMessage},
       "restart at Tue 20:00"},
      {"closing the box (any other code) counts as cancel",
       3,
       tuesdayAt(21, 0) * kNanos,
       {"/r", "/t", "82800", "/c", kEveningMessage},
       "restart at Wed 20:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestartPlan plan = restartPlan(c.answer, c.nowNanos);
    EXPECT_EQ(plan.shutdownArgs, c.args);
    EXPECT_EQ(plan.choice, c.choice);
    // Each answer in this table schedules a restart, so none may also ask for a reminder.
    EXPECT_FALSE(plan.reminderNanos.has_value());
  }
}

TEST(RestartPlan, NoRunsNothingAndRemindsInAnHour) {
  // The odd 123 nanoseconds show that the reminder is exactly one hour after the given time and is
  // not rounded to a whole second.
  const int64_t now = tuesdayAt(10, 0) * kNanos + 123;
  RestartPlan plan = restartPlan(kNo, now);
  EXPECT_TRUE(plan.shutdownArgs.empty());
  EXPECT_EQ(plan.choice, "remind me in 1 hour");
  ASSERT_TRUE(plan.reminderNanos.has_value());
  EXPECT_EQ(*plan.reminderNanos, now + 3600 * kNanos);
}

TEST(RestartPrompt, TextNamesTheNotesOrTheDefault) {
  const std::string head =
      "Nimbrel on this computer has been updated by your IT security team (Dravenor).\n\nWhat is new:\n";
  const std::string tail =
      "\n\nTo finish, this computer needs to restart. Please save your work, then choose:\n\n"
      "   Yes  =  I agree, restart now (in 1 minute)\n   No  =  Remind me in 1 hour\n   Cancel  =  Restart tonight at "
      "8 PM";
  EXPECT_EQ(restartPromptText("Faster scans."), head + "Faster scans." + tail);
  EXPECT_EQ(restartPromptText(""), head + "Security improvements and fixes." + tail);
  // Notes made up only of white space count as no notes; otherwise the heading would stand over a
  // blank paragraph.
  EXPECT_EQ(restartPromptText(" \t\r\n "), head + "Security improvements and fixes." + tail);
}

// The whole answer: the box, the shutdown tool by its full path, the reply file.
class AskRestart : public ::testing::Test {
 protected:
  // The reply folder has to be made here because askRestart does not create it. The tool's answer
  // is set to success, and a test that needs a failure sets it again.
  void SetUp() override {
    tools_.answer("shutdown", 0);
    ASSERT_TRUE(isOk(platform::makeDirs(repliesPath())));
  }

  /// The reply files' contents in name order.
  std::vector<std::string> replies() const {
    std::vector<std::string> out;
    auto names = platform::listDir(repliesPath());
    if (!names.ok()) return out;
    for (const auto& n : names.value) {
      auto text = platform::readFile(platform::joinPath(repliesPath(), n));
      out.push_back(n + " " + (text.ok() ? text.value : "<unreadable>"));
    }
    return out;
  }

  AgentSandbox sandbox_;
  testing::ToolRecorder tools_;
  // Six minutes before 20:00, which is just early enough for Cancel to mean the same evening. The
  // clock takes seconds, while the plan and the reply file names use nanoseconds.
  FakeClock clock_{tuesdayAt(19, 54)};
  platform::HeadlessUi ui_;
};

TEST_F(AskRestart, CancelSchedulesTonightAndWritesTheReply) {
  // The answer is queued before the call, since the headless UI has no user to wait for.
  ui_.answer(kCancel);
  std::optional<int64_t> reminder;
  askRestart(ui_, "cmd-42", "", reminder);

  ASSERT_EQ(ui_.boxes().size(), 1u);
  EXPECT_EQ(ui_.boxes()[0].caption, u"Nimbrel update");
  EXPECT_EQ(ui_.boxes()[0].style, 0x11043u);
  EXPECT_EQ(ui_.boxes()[0].owner, platform::BoxOwner::None);
  // The box holds UTF-16 text, so it is converted back to UTF-8 to compare it with the prompt
  // text.
  EXPECT_EQ(platform::toUtf8(ui_.boxes()[0].text), restartPromptText(""));
  EXPECT_EQ(tools_.calls("shutdown"),
            (std::vector<std::vector<std::string>>{{"/r", "/t", "360", "/c", kEveningMessage}}));
  // A reply file is named after the time of the answer in nanoseconds, here the fixed clock's
  // 19:54.
  const std::string name = std::to_string(tuesdayAt(19, 54) * kNanos) + ".json";
  EXPECT_EQ(replies(), std::vector<std::string>{name + " {\"choice\":\"restart at Tue 20:00\",\"id\":\"cmd-42\"}"});
  EXPECT_FALSE(reminder.has_value());
}

TEST_F(AskRestart, NoRunsNoToolAndSetsTheReminder) {
  ui_.answer(kNo);
  std::optional<int64_t> reminder;
  askRestart(ui_, "cmd-7", "Notes", reminder);
  // "No" still leaves a reply file, so the choice is reported even though no tool runs.
  EXPECT_TRUE(tools_.calls("shutdown").empty());
  ASSERT_TRUE(reminder.has_value());
  EXPECT_EQ(*reminder, (tuesdayAt(19, 54) + 3600) * kNanos);
  ASSERT_EQ(replies().size(), 1u);
  EXPECT_NE(replies()[0].find("{\"choice\":\"remind me in 1 hour\",\"id\":\"cmd-7\"}"), std::string::npos);
}

TEST_F(AskRestart, MissingReplyFolderLosesOnlyTheAnswer) {
  // This removes a folder only when it is empty, and the assertion makes sure that it existed and
  // is now gone.
  ASSERT_TRUE(std::filesystem::remove(repliesPath()));
  ui_.answer(kYes);
  std::optional<int64_t> reminder;
  askRestart(ui_, "cmd-1", "", reminder);
  // The restart goes ahead as chosen although the reply has nowhere to go: writing the answer is
  // not a condition for acting on it.
  EXPECT_EQ(tools_.calls("shutdown"), (std::vector<std::vector<std::string>>{{"/r", "/t", "60", "/c", kYesMessage}}));
  EXPECT_FALSE(platform::fileExists(repliesPath())) << "the icon never creates the reply folder";
}

TEST_F(AskRestart, FailingShutdownToolStillWritesTheChoice) {
  tools_.answer("shutdown", 1, "Access is denied.");
  ui_.answer(kYes);
  std::optional<int64_t> reminder;
  askRestart(ui_, "cmd-2", "", reminder);
  ASSERT_EQ(replies().size(), 1u);
  // The reply records what the user chose, not whether it worked: the text is the same as when the
  // shutdown tool succeeds.
  EXPECT_NE(replies()[0].find("\"restart now\""), std::string::npos);
}

}  // namespace
}  // namespace nimbrel
