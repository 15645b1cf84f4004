/*
 * Builds a name-to-value map from the environ array, splitting each entry at its first equals sign
 * so that later ones stay in the value.
 */
#include <cstring>

#include "support/environment_list.h"

extern char** environ;

namespace nimbrel::testing {

std::map<std::string, std::string> environmentVariables() {
  std::map<std::string, std::string> all;
  for (char** entry = environ; *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (!equals || equals[1] == '\0') continue;
    all.emplace(std::string(*entry, static_cast<size_t>(equals - *entry)), std::string(equals + 1));
  }
  return all;
}

}  // namespace nimbrel::testing
