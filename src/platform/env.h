#pragma once
// Environment variables, read at the moment of use (never cached), as UTF-8.
#include <string>

namespace nimbrel::platform {

/// The variable's value; empty when unset.
std::string getEnv(const std::string& name);
/// Sets (or, with an empty value, removes) a variable of this process. Tests use it.
void setEnv(const std::string& name, const std::string& value);

}  // namespace nimbrel::platform
