#pragma once
#include "base/status.h"
#include "foundation/output.h"

namespace nimbrel {

/// Prints the stored identity and block-list state; "not enrolled" without a usable state file.
Status cmdStatus(const Output& io);

}  // namespace nimbrel
