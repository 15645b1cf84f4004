// Child program of the hosts-file crash test: rewrites the hosts file named by NIMBREL_HOSTS
// with two block lists in turn (the first one given as argument, 0 or 1) until it is killed.
// It writes one byte to standard output when the first rewrite begins.
#include <cstdio>

#include "foundation/config.h"
#include "protection/hosts_file.h"
#include "protection/hosts_rewriter_lists.h"

int main(int argc, char** argv) {
  // The list to begin with, so that the first round is a real write whichever list the file holds.
  const unsigned first = (argc > 1 && argv[1][0] == '1') ? 1 : 0;
  const std::vector<std::string> lists[] = {nimbrel::testing::rewriterList(0), nimbrel::testing::rewriterList(1)};
  nimbrel::Config config;
  // Tells the test that the rewriting starts now, so its kills are timed from here.
  std::fputs("r", stdout);
  std::fflush(stdout);
  for (unsigned round = first;; ++round) {
    if (auto err = nimbrel::applyHosts(config, lists[round % 2]); !err.ok()) {
      std::fprintf(stderr, "hosts-rewriter: %s\n", err.message().c_str());
      return 1;
    }
  }
}
