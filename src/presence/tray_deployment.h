#pragma once
#include "foundation/config.h"

namespace nimbrel {

/// Deploys or starts the status icon for the signed-in user.
void ensureTray();
/// Ends and deletes the status icon's tasks and program and deletes the status file; best effort.
void removeTray();

}  // namespace nimbrel
