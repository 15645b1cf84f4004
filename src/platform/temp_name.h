#pragma once
// Names of temporary files, made in one place so the writers and the sweep agree on them.
#include <string>

namespace nimbrel::platform {

/// "<finalName>.nimbrel-tmp-<16 random hex digits>": a name another account cannot guess in
/// advance and plant a file or link under. The caller still creates it exclusively.
std::string temporaryNameFor(const std::string& finalName);
/// Tests only: temporaryNameFor uses `suffix` instead of random digits ("" restores them), so a
/// test can plant an entry under the next temporary name.
void setTemporarySuffixForTesting(const std::string& suffix);
/// True when `name` has the form temporaryNameFor(finalName) gives.
bool isTemporaryNameOf(const std::string& name, const std::string& finalName);

}  // namespace nimbrel::platform
