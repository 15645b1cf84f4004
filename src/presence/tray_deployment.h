#pragma once
#include "foundation/config.h"

namespace nimbrel {

/// Deploys or starts the status icon for the signed-in user.
void ensureTray();

}  // namespace nimbrel
