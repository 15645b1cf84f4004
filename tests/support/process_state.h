#pragma once
// The process-wide settings that tests change: the clock, the environment, the time limits
// and the hooks of src/'s test seams. ProcessStateGuard puts every one back as the program
// started; the test programs' main (test_main.cpp) fails a test that leaves one changed.
#include <functional>
#include <string>
#include <vector>

namespace nimbrel::testing {

/// One process-wide setting: how to read it and how to put it back.
struct ProcessSetting {
  const char* name;
  /// The setting as text: the same text, the same setting.
  std::function<std::string()> read;
  /// Puts the setting back as the program started; `atStart` is what `read` said then.
  std::function<void(const std::string& atStart)> restore;
};

/// Every process-wide setting that a test may change. A new test seam adds its line here.
const std::vector<ProcessSetting>& processSettings();

/// Reads every setting as the program starts, before its first test; the functions below do
/// it on their first call when the program's main did not.
void rememberProcessStart();
/// The settings that differ from the program's start, each as "name: now X, at the start Y"
/// ("name: X" for one that reads as nothing at the start, such as the environment).
std::vector<std::string> processSettingsChanged();
/// Puts every setting back as the program started.
void restoreProcessSettings();

/// Puts every process-wide setting back as the program started when it goes out of scope, for
/// a test or fixture that changes them with the seams' own setters.
class ProcessStateGuard {
 public:
  ProcessStateGuard() { rememberProcessStart(); }
  ~ProcessStateGuard() { restoreProcessSettings(); }
  ProcessStateGuard(const ProcessStateGuard&) = delete;
  ProcessStateGuard& operator=(const ProcessStateGuard&) = delete;
};

}  // namespace nimbrel::testing
