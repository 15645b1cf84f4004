// The check after every test sees each process-wide setting change, and the guard puts each
// one back: one case per line of the table (a new seam adds its case here too).
#include "support/process_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "foundation/agent_events.h"
#include "foundation/api_client.h"
#include "foundation/paths.h"
#include "foundation/signed_download.h"
#include "platform/clock.h"
#include "platform/elevation.h"
#include "platform/env.h"
#include "platform/temp_name.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "protection/defender.h"
#include "protection/quarantine.h"
#include "protection/user_notice.h"
#include "support/server_recorder.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"
#include "update/self_update.h"

namespace nimbrel::testing {
namespace {

using std::chrono::milliseconds;

// Only the address of this object matters to the test; both methods just report success.
class AnyElevator final : public platform::Elevator {
 public:
  Result<bool> processElevated() override { return true; }
  Status shellExecute(const platform::ShellStart&, milliseconds) override { return ok(); }
};

// The name must match the table's exactly, because it is compared with the reported change and
// with the list of settings.
struct Case {
  const char* setting;
  std::function<void()> change;
};

TEST(ProcessState, EverySettingChangedIsSeenAndPutBack) {
  // These stay empty until their case runs, since constructing a ServerRecorder, for one, already
  // installs it. Declared outside the loop, they outlive each guard, so an installed object still
  // exists while the settings are read and put back.
  std::optional<FakeClock> clock;
  std::optional<ToolRecorder> tools;
  std::optional<ServerRecorder> server;
  AnyElevator elevator;
  platform::HeadlessUi ui;
  // Kept to build the changed value and for the check at the end. PATH must be set when the test
  // starts, or the case that removes it would change nothing.
  const std::string path = platform::getEnv("PATH");
  // The environment has three cases, one for each way a variable can differ: added, removed, or
  // given another value.
  const Case cases[] = {
      {"the environment", [] { platform::setEnv("NIMBREL_PROCESS_STATE_TEST", "set"); }},
      {"the environment", [] { platform::setEnv("PATH", ""); }},
      {"the environment", [&] { platform::setEnv("PATH", path + "-changed"); }},
      {"the clock", [&] { clock.emplace(1772719629); }},
      {"the tool runner", [&] { tools.emplace(); }},
      {"the server", [&] { server.emplace(); }},
      {"the elevator", [&] { platform::setElevatorForTesting(&elevator); }},
      {"the status icon's window", [&] { platform::setUiForTesting(&ui); }},
      {"the temporary names", [] { platform::setTemporarySuffixForTesting("fixed"); }},
      {"the state file (setConfigPath)", [] { setConfigPath("elsewhere/agent.json"); }},
      {"the server call's time limit", [] { setCallTimeoutForTesting(milliseconds(1)); }},
      {"the download's time limit", [] { setDownloadTimeLimitForTesting(milliseconds(1)); }},
      {"the update's program", [] { setProgramPathForTesting("elsewhere/nimbrel-agent"); }},
      {"the update's test run limit", [] { setTestRunLimitForTesting(milliseconds(1)); }},
      {"the Defender query limit", [] { setDefenderQueryLimitForTesting(std::chrono::seconds(1)); }},
      {"the event log writer",
       [] { setEventWriterForTesting([](const AgentEvent&, const std::vector<std::string>&) {}); }},
      {"the hook before a quarantine move", [] { setBeforeQuarantineMoveForTesting([] {}); }},
      {"the protection notifier", [] { setProtectionNotifier([](const std::string&, const std::string&) {}); }},
      {"the session notifier",
       [] { setSessionNotifier([](const std::string&, const std::string&, const std::vector<uint32_t>&) {}); }},
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    covered.insert(c.setting);
    // Lives outside the guard's block, so the report made before the restore can be checked after
    // it.
    std::vector<std::string> changed;
    {
      // Constructed before the change, so the start is on record even when this program's main did
      // not record it; its destructor puts the setting back at the end of the block.
      ProcessStateGuard guard;
      c.change();
      changed = processSettingsChanged();
    }
    // Exactly one entry shows that the change did not leak into another setting. This is an ASSERT
    // because the next line reads changed[0].
    ASSERT_EQ(changed.size(), 1u);
    // Searching backwards from position 0 can only match at the very front, so this tests the
    // prefix.
    EXPECT_EQ(changed[0].rfind(std::string(c.setting) + ": ", 0), 0u) << changed[0];
    EXPECT_EQ(processSettingsChanged(), std::vector<std::string>{});
  }
  // Asks the environment directly, without relying on the comparison under test.
  EXPECT_EQ(platform::getEnv("PATH"), path);
  EXPECT_EQ(platform::getEnv("NIMBREL_PROCESS_STATE_TEST"), "");

  // The sets are compared both ways: a table row without a case fails, and so does a case whose
  // name is not in the table. The three environment cases count as one name.
  std::set<std::string> listed;
  for (const ProcessSetting& setting : processSettings()) listed.insert(setting.name);
  EXPECT_EQ(covered, listed) << "a setting without a case here";
}

}  // namespace
}  // namespace nimbrel::testing
