#pragma once
// Fake system tools: small scripts in a system folder of their own (SystemRoot points at a
// temporary folder with System32 inside, where the agent looks for its tools on the
// development host) that record their arguments (one per line, calls separated) and answer
// with a chosen output and exit status.
#include <string>
#include <vector>

#include "support/test_env.h"

namespace nimbrel::testing {

class FakeTools {
 public:
  /// False where fake tools cannot be made (the Windows build): tests that need them skip.
  static bool available();
  /// Points SystemRoot at `systemRoot` (a fresh temporary folder when empty) for the life of
  /// the object.
  explicit FakeTools(const std::string& systemRoot = "");
  /// Adds a tool `name` that prints `output` and exits with `status`. With `failWhenArg`,
  /// it fails only when one of its arguments equals that text.
  void add(const std::string& name, int status, const std::string& output, const std::string& failWhenArg = "");
  /// The argument vectors of every call so far.
  std::vector<std::vector<std::string>> calls(const std::string& name) const;
  /// The system folder the fakes live in.
  const std::string& dir() const { return system32_; }

 private:
  std::string path(const std::string& name) const;

  TempDir dir_;
  std::string system32_;
  EnvOverride env_;
};

/// The argument vectors in a record file of the fakes: one argument per line, each call
/// closed by a line holding only the record separator (0x1E).
std::vector<std::vector<std::string>> parseRecordedCalls(const std::string& text);

}  // namespace nimbrel::testing
