#pragma once
// An Output for tests: keeps what a command writes on each stream.
#include <sstream>

#include "foundation/output.h"

namespace nimbrel::testing {

struct CollectedOutput {
  std::ostringstream out;
  std::ostringstream err;
  Output io{out, err};
};

}  // namespace nimbrel::testing
