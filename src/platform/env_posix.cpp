/*
 * Reads and changes the process environment through the C library; a variable set to nothing reads
 * the same as an unset one.
 */
#include "platform/env.h"

#include <cstdlib>

namespace nimbrel::platform {

std::string getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

void setEnv(const std::string& name, const std::string& value) {
  if (value.empty()) {
    ::unsetenv(name.c_str());
  } else {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace nimbrel::platform
