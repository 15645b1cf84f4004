#pragma once
#include <string>

namespace nimbrel::platform {

/// Removes temporary files of replaceFileAtomically that a killed writer left beside `path`
/// (those older than ten minutes).
void sweepStaleTemporaries(const std::string& path);

}  // namespace nimbrel::platform
