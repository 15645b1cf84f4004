/*
 * Answers false without a check, for builds that are not Windows programs.
 */
#include "support/wine.h"

namespace nimbrel::testing {
bool runningUnderWine() { return false; }
}  // namespace nimbrel::testing
