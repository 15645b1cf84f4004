#pragma once
// Checks a task definition against the Task Scheduler schema with this machine's xmllint: the
// Linux build starts it directly, the Windows build through Wine.
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nimbrel::testing {

/// Why the check cannot run here (no xmllint; Windows outside Wine), or empty: the caller skips.
std::string taskSchemaUnavailable();
/// Success when xmllint accepts `document` (the bytes as written for schtasks) under the
/// schema; otherwise xmllint's output.
::testing::AssertionResult validTaskDefinition(const std::string& document);
/// The bytes of the definition that `schtasks /Create /TN NAME /XML FILE /F` (its arguments
/// `args`) hands over, read while the call runs: the file is gone once it returns. Empty for
/// any other call.
std::string handedDefinition(const std::vector<std::string>& args);

}  // namespace nimbrel::testing
