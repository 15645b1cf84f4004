#pragma once
// Defender's detection history as the detection query prints it, and how one entry becomes
// the agent's finding.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace nimbrel {

/// One entry of Defender's detection history.
struct DefenderDetection {
  int64_t when = 0;  ///< initial detection time, Unix seconds
  std::string name;  ///< threat name; empty when Defender no longer knows the threat
  std::string res;   ///< affected resources joined with blanks ("file:_C:\...")
  bool ok = false;   ///< Defender's action against it succeeded
  bool operator==(const DefenderDetection& o) const {
    return when == o.when && name == o.name && res == o.res && ok == o.ok;
  }
};

/// Builds a table of threat names, then prints every detection as {when,name,res,ok}.
extern const char* const kDetectionQuery;

/// Reads the detection query's output. Empty output is an empty history; a single object is a
/// history of one. `when` is Unix seconds, or a date "/Date(ms)/" (taken to whole seconds).
/// Any entry that does not decode fails the whole reading.
Result<std::vector<DefenderDetection>> parseDefenderDetections(std::string_view output);

/// The file of a resource: without a "file:_" and then a "file:" prefix; other resources whole.
std::string detectionPath(std::string_view res);

}  // namespace nimbrel
