// The test programs' main: Google Test's, and after every test a look at the process-wide
// settings (support/process_state.h). A test that leaves one changed fails, and the setting is
// put back, so that the tests after it run as they would on their own.
#include <gtest/gtest.h>

#include "support/process_state.h"

namespace {

class ProcessStateCheck final : public ::testing::EmptyTestEventListener {
  // Runs after the fixture's destructor, while a failure still counts for the test.
  void OnTestEnd(const ::testing::TestInfo&) override {
    const std::vector<std::string> changed = nimbrel::testing::processSettingsChanged();
    if (changed.empty()) return;
    std::string list;
    for (const std::string& setting : changed) list += "\n  " + setting;
    ADD_FAILURE() << "the test left process-wide settings changed (put them back, for example with "
                     "testing::ProcessStateGuard):"
                  << list;
    nimbrel::testing::restoreProcessSettings();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  nimbrel::testing::rememberProcessStart();
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateCheck);
  return RUN_ALL_TESTS();
}
