#pragma once
// Whether a process still runs, for tests that check that nothing outlived a run.
namespace nimbrel::testing {

/// True while process `pid` exists and has not ended.
bool processAlive(int pid);

}  // namespace nimbrel::testing
