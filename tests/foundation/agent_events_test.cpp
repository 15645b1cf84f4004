// The agent's Application log entries: the ids and texts the README promises, held to the
// message file that is compiled into the program, and when a check-in streak is reported.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "foundation/agent_events.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace nimbrel {
namespace {

std::string sourceFile(const std::string& relative) {
  std::string here = __FILE__;  // tests/foundation/agent_events_test.cpp
  // Each pass drops one component: the file name, then foundation, then tests, which leaves the
  // source root. A move to another depth means changing the 3.
  for (int i = 0; i < 3; ++i) here = platform::dirName(here);
  return platform::joinPath(here, relative);
}

/// Message id -> text, from the .mc file.
std::map<uint32_t, std::string> messageFile() {
  auto text = platform::readFile(sourceFile("resources/nimbrel-events.mc"));
  EXPECT_TRUE(text.ok());
  std::map<uint32_t, std::string> messages;
  // Group 1 is the id and group 2 the text, taken lazily up to the first line that holds just a
  // dot. Name=Value lines between the id and the language are skipped. An entry in another form
  // isn't matched, so its event later fails as one without a text.
  const std::regex entry(R"(MessageId=(\d+)\r?\n(?:[A-Za-z]+=[^\n]*\n)*Language=English\r?\n([\s\S]*?)\r?\n\.\r?\n)");
  for (std::sregex_iterator it(text.value.begin(), text.value.end(), entry), end; it != end; ++it)
    messages[static_cast<uint32_t>(std::stoul((*it)[1]))] = (*it)[2];
  return messages;
}

// Gives the largest number after a percent sign, wherever it stands: "%2 of %1" gives 2, and a
// text without inserts gives 0. The caller compares this with the number of texts the event
// declares.
int highestInsert(const std::string& text) {
  int highest = 0;
  const std::regex insert(R"(%(\d+))");
  for (std::sregex_iterator it(text.begin(), text.end(), insert), end; it != end; ++it)
    highest = std::max(highest, std::stoi((*it)[1]));
  return highest;
}

TEST(AgentEvents, EveryEventHasItsTextAndNoIdIsUsedTwice) {
  // The path comes from __FILE__, fixed at build time, so a test program run on another machine
  // may not find it.
  if (!platform::fileExists(sourceFile("resources/nimbrel-events.mc"))) GTEST_SKIP() << "no source tree here";
  const auto messages = messageFile();
  ASSERT_FALSE(messages.empty());
  std::set<uint32_t> ids;
  for (const AgentEvent& e : allAgentEvents()) {
    EXPECT_TRUE(ids.insert(e.id).second) << e.id;
    auto found = messages.find(e.id);
    ASSERT_NE(found, messages.end()) << "no text for event " << e.id;
    EXPECT_EQ(highestInsert(found->second), e.texts) << e.id << ": " << found->second;
  }
  // Each event has found its text by now, so equal sizes mean that no message is left over.
  EXPECT_EQ(messages.size(), ids.size()) << "a text without an event";
}

TEST(AgentEvents, TheReadmeListsEveryEvent) {
  if (!platform::fileExists(sourceFile("README.md"))) GTEST_SKIP() << "no source tree here";
  auto readme = platform::readFile(sourceFile("README.md"));
  ASSERT_TRUE(readme.ok());
  for (const AgentEvent& e : allAgentEvents())
    EXPECT_NE(readme.value.find("| " + std::to_string(e.id) + " |"), std::string::npos) << e.id;
}

TEST(AgentEvents, TextsAreCompletedToTheMessage) {
  std::vector<std::pair<uint32_t, std::vector<std::string>>> written;
  // The lambda holds a reference to the local vector, so the writer must be reset before the test
  // returns.
  setEventWriterForTesting(
      [&](const AgentEvent& e, const std::vector<std::string>& texts) { written.emplace_back(e.id, texts); });
  reportEvent(events::kStarted, {"1.0.1 (build 77)"});
  reportEvent(events::kStopped, {"dropped"});
  setEventWriterForTesting(nullptr);
  ASSERT_EQ(written.size(), 2u);
  // One text is filled up to three with empty ones; the stop event takes none, so its "dropped"
  // disappears.
  EXPECT_EQ(written[0].second, (std::vector<std::string>{"1.0.1 (build 77)", "", ""}));
  EXPECT_TRUE(written[1].second.empty());
}

TEST(AgentEvents, AFailureStreakIsReportedAtTheThirdAndThenHourly) {
  std::vector<int> reported;
  // At one check-in a minute, 60 failures make an hour. Running to 130 takes in two hourly reports
  // and shows silence between them.
  for (int n = 1; n <= 130; ++n)
    if (failureStreakWorthReporting(n)) reported.push_back(n);
  EXPECT_EQ(reported, (std::vector<int>{3, 60, 120}));
}

}  // namespace
}  // namespace nimbrel
