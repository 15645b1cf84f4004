#include <signal.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "support/process_probe.h"

namespace nimbrel::testing {

bool processAlive(int pid) {
  if (::kill(pid, 0) != 0) return errno != ESRCH;
  // A zombie has ended; only its parent has not collected it yet.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

}  // namespace nimbrel::testing
