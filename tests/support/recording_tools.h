#pragma once
// Fake system tools that record every call, in order, into one log shared by all of them, so
// a test can assert the exact sequence of tool calls across tools. Shell scripts: POSIX only.
#include <string>
#include <vector>

#include "foundation/runner.h"
#include "support/fake_tools.h"

namespace nimbrel::testing {

class RecordingTools {
 public:
  RecordingTools();
  /// Adds `tool`; after recording, the script runs `body` (POSIX shell, "$@" are the
  /// arguments; STATE names a folder for the script's own files).
  void add(const Tool& tool, const std::string& body = "exit 0");
  /// Every call so far: the tool's name, then its arguments.
  std::vector<std::vector<std::string>> calls() const;
  /// The folder the scripts may keep files in (STATE).
  std::string stateDir() const;

 private:
  FakeTools fake_;
  std::string log_;
};

}  // namespace nimbrel::testing
