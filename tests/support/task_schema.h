#pragma once
// Checks a task definition against the Task Scheduler schema with xmllint (Linux builds only).
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nimbrel::testing {

/// Empty where the check cannot run (the Windows build of the tests): the caller skips.
std::string taskSchemaUnavailable();
/// Success when xmllint accepts `document` (the bytes as written for schtasks) under the
/// schema; otherwise xmllint's output.
::testing::AssertionResult validTaskDefinition(const std::string& document);
/// The bytes of the definition that `schtasks /Create /TN NAME /XML FILE /F` (its arguments
/// `args`) hands over, read while the call runs: the file is gone once it returns. Empty for
/// any other call.
std::string handedDefinition(const std::vector<std::string>& args);

}  // namespace nimbrel::testing
