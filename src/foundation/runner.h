#pragma once
// The one place where system tools are started on behalf of the parts that change system
// settings. With NIMBREL_DRYRUN=1 the command lines are only collected.
#include <string>
#include <vector>

#include "base/status.h"

namespace nimbrel {

/// Program and arguments joined by single blanks, unquoted: for display only.
std::string commandLineText(const std::string& program, const std::vector<std::string>& args);

/// Runs the tool and waits. A failure (start, or non-zero exit) is reported as
/// "<command line>: <error> <output>" unless bestEffort is set.
Status sh(std::vector<std::string>& planned, bool bestEffort, const std::string& program,
          const std::vector<std::string>& args);

}  // namespace nimbrel
