#include "support/wine_suites.h"

namespace nimbrel::e2e {
namespace {

// Filled by the declarations' static initialisers, before main.
std::map<std::string, UnderWine>& declared() {
  static std::map<std::string, UnderWine> all;
  return all;
}

}  // namespace

bool declareUnderWine(const char* suite, UnderWine how) {
  declared()[suite] = how;
  return true;
}

const std::map<std::string, UnderWine>& declaredUnderWine() { return declared(); }

}  // namespace nimbrel::e2e
