#pragma once
// Command `selftest`: checks on this computer everything the agent needs to protect it.
#include <string>

#include "base/status.h"
#include "foundation/output.h"

namespace nimbrel {

/// Prints to `io.out` one PASS or FAIL line per check and a closing line with the number of
/// problems. Errors: "not enrolled: run setup first" (nothing else is checked), "self-test
/// found problems".
Status cmdSelfCheck(const Output& io);

/// "MARK  label<padded to 44> detail\n".
std::string selfCheckLine(bool pass, const std::string& label, const std::string& detail);
/// The text of `version` in a /healthz answer; empty when the body is not JSON or has none.
std::string healthVersion(const std::string& body);
/// True when a self-test report (as RUN_SELFTEST collects it) closes without problems.
bool selfCheckPassed(const std::string& report);

}  // namespace nimbrel
