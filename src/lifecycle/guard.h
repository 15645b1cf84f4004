#pragma once

namespace nimbrel {

/// Makes sure the guard task exists; limits itself.
void ensureGuard();

}  // namespace nimbrel
