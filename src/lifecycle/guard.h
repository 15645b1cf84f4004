#pragma once
// The guard: the agent's second scheduled task, which puts the agent task back when it was
// deleted, disabled or stopped, and tells the console.
#include <chrono>
#include <string>

#include "foundation/task_definition.h"

namespace nimbrel {

inline constexpr const char* kGuardTaskName = "Nimbrel Guard";
/// How often the running agent repeats the guard's repairs.
inline constexpr std::chrono::minutes kGuardRepairPeriod{30};

/// Called by the run loop every minute; at most once per kGuardRepairPeriod it sets the data
/// folder's rights again, makes sure of the replies folder, marks the uninstall entry as not
/// removable again and creates the guard task when it is missing. Best effort, silent.
void ensureGuard();
/// Tests only: the next ensureGuard works as the first one after the agent started.
void resetGuardRepairTimeForTesting();

/// Command `guard`: checks the agent task and the agent's `alive` file, repairs what it finds
/// and leaves tamper notes for the console. Silent.
void cmdGuard();

/// The guard task: `"programPath" guard` as SYSTEM three minutes after start and every five
/// minutes, stopped after two.
TaskDefinition guardTaskDefinition(const std::string& programPath);

}  // namespace nimbrel
