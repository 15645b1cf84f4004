#pragma once
// A stand-in for PowerShell in the fake system folder that answers by the script it is given:
// each answer names a text (a cmdlet) that the script contains; the first answer that matches
// prints its output and ends with its status, or runs until it is killed. A script that no
// answer matches fails with status 1. Every call's arguments are recorded.
#include <string>
#include <vector>

#include "support/fake_tools.h"

namespace nimbrel::testing {

class FakePowerShell {
 public:
  /// False where fake tools cannot be made (the Windows build): tests that need it skip.
  static bool available() { return FakeTools::available(); }
  /// Puts nothing in place yet: until the first answer there is no PowerShell at all.
  explicit FakePowerShell(const FakeTools& tools) : tools_(tools) {}

  void answer(const std::string& cmdlet, const std::string& output, int status = 0);
  /// Scripts that contain `cmdlet` never end by themselves.
  void hang(const std::string& cmdlet);
  /// The argument vectors of every call so far.
  std::vector<std::vector<std::string>> calls() const;
  /// The script (last argument) of every call so far.
  std::vector<std::string> scripts() const;

 private:
  struct Answer {
    std::string cmdlet, output;
    int status = 0;
    bool hangs = false;
  };
  void write() const;

  const FakeTools& tools_;
  std::vector<Answer> answers_;
};

}  // namespace nimbrel::testing
