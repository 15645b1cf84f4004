#pragma once
// The double-click installer: copies the program to its place, enrols and registers this
// computer, and shows the self-test.
#include "base/status.h"
#include "foundation/output.h"

namespace nimbrel {

/// The installer dialogue on the console. Returns its error for the caller to show.
Status cmdInteractive(const Output& io);

}  // namespace nimbrel
