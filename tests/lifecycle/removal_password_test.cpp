// The console prompt for the uninstall password.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "lifecycle/removal.h"
#include "lifecycle/removal_password.h"
#include "support/collected_output.h"

namespace nimbrel {
namespace {

// Stands in for a person at the keyboard: std::cin reads from the given text while the prompt's
// output is collected, and the answer is returned with the shown text on request. The saved buffer
// must go back before this function ends, or std::cin would keep pointing into a destroyed stream.
std::string typed(const std::string& input, std::string* shown = nullptr) {
  std::istringstream in(input);
  std::streambuf* saved = std::cin.rdbuf(in.rdbuf());
  testing::CollectedOutput output;
  std::string answer = askUninstallPassword(output.io);
  const std::string out = output.out.str();
  std::cin.rdbuf(saved);
  std::cin.clear();
  if (shown) *shown = out;
  return answer;
}

TEST(UninstallPrompt, AsksOnceAndTrimsTheAnswer) {
  std::string shown;
  // Only the first line is the answer, and its carriage return is trimmed with the blanks.
  EXPECT_EQ(typed("  AB12-CD34 \r\nnext line\n", &shown), "AB12-CD34");
  EXPECT_EQ(
      shown,
      "\n  Nimbrel by Dravenor\n\n"
      "  This computer is protected, so removing Nimbrel needs a one-time uninstall password.\n"
      "  An IT support person gets it from the Nimbrel console: open this device, then \"Uninstall password\".\n\n"
      "  Enter the uninstall password (or just press Enter to cancel): ");
}

TEST(UninstallPrompt, EnterAloneOrEndOfInputGivesNothing) {
  EXPECT_EQ(typed("\n"), "");
  EXPECT_EQ(typed(""), "");
  // A last line needs no line break to count.
  EXPECT_EQ(typed("last line without end"), "last line without end");
}

}  // namespace
}  // namespace nimbrel
