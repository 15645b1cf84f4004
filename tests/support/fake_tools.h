#pragma once
// Fake system tools: small scripts put first on PATH that record their arguments (one per
// line, calls separated) and answer with a chosen output and exit status.
#include <string>
#include <vector>

#include "support/test_env.h"

namespace nimbrel::testing {

class FakeTools {
 public:
  /// False where fake tools cannot be made (the Windows build): tests that need them skip.
  static bool available();
  FakeTools();
  /// Adds a tool `name` that prints `output` and exits with `status`. With `failWhenArg`,
  /// it fails only when one of its arguments equals that text.
  void add(const std::string& name, int status, const std::string& output, const std::string& failWhenArg = "");
  /// The argument vectors of every call so far.
  std::vector<std::vector<std::string>> calls(const std::string& name) const;
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  EnvOverride env_;
};

}  // namespace nimbrel::testing
