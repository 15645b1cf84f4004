#pragma once
// The release command: lifts isolation locally when the console cannot.
#include "base/status.h"
#include "foundation/output.h"

namespace nimbrel {

/// Loads the state file ("not enrolled" when it does not load), releases the computer, saves
/// the state and prints "Isolation lifted.". A failed release is returned and nothing is saved.
Status cmdRelease(const Output& io);

}  // namespace nimbrel
