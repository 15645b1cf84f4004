#pragma once
// How the run against nimbrel-agent.exe under Wine treats a suite, declared beside the suite
// itself. tests/e2e/CMakeLists.txt reads these lines from the sources (one declaration a line,
// at the start of the line) and registers the Wine run's tests from them.
#include <map>
#include <string>

namespace nimbrel::e2e {

enum class UnderWine {
  /// Runs with no other test beside it: `stop`, every removal (also the uninstall wizard's
  /// clean-up) and the installer set the agent's stop event, which is one per Wine prefix as it
  /// is one per computer, and would end another test's agent.
  Alone,
  /// Calls the agent's code in this process, so it tests the Linux build whatever the Wine
  /// agent is: the Wine run leaves it out.
  LeftOut,
};

/// Records a declaration; true, for the static that holds it.
bool declareUnderWine(const char* suite, UnderWine how);
/// Every suite declared, by name.
const std::map<std::string, UnderWine>& declaredUnderWine();

}  // namespace nimbrel::e2e

#define E2E_ALONE_UNDER_WINE(Suite)                          \
  [[maybe_unused]] static const bool Suite##AloneUnderWine = \
      ::nimbrel::e2e::declareUnderWine(#Suite, ::nimbrel::e2e::UnderWine::Alone)
#define E2E_IN_PROCESS(Suite)                           \
  [[maybe_unused]] static const bool Suite##InProcess = \
      ::nimbrel::e2e::declareUnderWine(#Suite, ::nimbrel::e2e::UnderWine::LeftOut)
