#include "lifecycle/agent_task.h"

#include <string>
#include <vector>

#include "foundation/paths.h"
#include "foundation/runner.h"
#include "platform/agent_stop_event.h"

namespace nimbrel {

Status stopAgentTask() {
  // Asked through the stop event, the agent ends after its current check-in and leaves the
  // block list in place. Whatever still runs after the wait is ended by the Task Scheduler, as
  // before: ending a task that has already stopped does nothing. `stop` prints nothing, so
  // the outcome of the request does not matter here.
  platform::signalAgentStop(stateDir(), kAgentStopWait).ignore();
  std::vector<std::string> planned;
  sh(planned, OnFailure::Ignore, tools::kSchtasks, {"/End", "/TN", kAgentTaskName}, kToolTimeLimit)
      .ignore();  // a task that is not running is not an error
  return ok();
}

}  // namespace nimbrel
