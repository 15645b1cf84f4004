#include "lifecycle/agent_task.h"

#include <string>
#include <vector>

#include "foundation/runner.h"

namespace nimbrel {

Status stopAgentTask() {
  std::vector<std::string> planned;
  sh(planned, OnFailure::Ignore, tools::kSchtasks, {"/End", "/TN", kAgentTaskName}, kToolTimeLimit)
      .ignore();  // a task that is not running is not an error
  return ok();
}

}  // namespace nimbrel
