#pragma once
// The whole environment of this process, for the check that a test leaves it as it found it.
#include <map>
#include <string>

namespace nimbrel::testing {

/// Every variable with a value, by name. platform::setEnv removes a variable it is given an
/// empty value for, so an empty value counts as none here. Windows reads names regardless of
/// case: there they are upper-cased.
std::map<std::string, std::string> environmentVariables();

}  // namespace nimbrel::testing
