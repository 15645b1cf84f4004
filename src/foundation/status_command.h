#pragma once
#include "foundation/error.h"

namespace nimbrel {

/// Prints the stored identity and block-list state; "not enrolled" without a usable state file.
Status cmdStatus();

}  // namespace nimbrel
