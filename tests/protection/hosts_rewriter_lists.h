#pragma once
// The two block lists the hosts-rewriter child alternates between, shared with the crash test
// that checks what the child leaves behind.
#include <string>
#include <vector>

namespace nimbrel::testing {

/// Large enough that writing the file takes a noticeable share of each round.
inline std::vector<std::string> rewriterList(int which) {
  std::vector<std::string> out;
  const int count = which == 0 ? 4000 : 6000;
  for (int i = 0; i < count; ++i)
    out.push_back("list" + std::to_string(which) + "-domain" + std::to_string(i) + ".example");
  return out;
}

inline const char kRewriterBaseHosts[] = "# hosts file under test\r\n127.0.0.1 localhost\r\n::1 localhost\r\n";

}  // namespace nimbrel::testing
