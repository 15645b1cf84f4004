// Command-line modes of the lab console besides serving: the admin client
// for people and scripts, and signing helpers for tests.
#pragma once

#include <string>
#include <vector>

namespace lab {

/// `lab-console admin [--url URL] VERB ARGS...`; exit status 0 on a 2xx answer.
int run_admin_cli(const std::vector<std::string>& args);

/// `keygen`, `sign-request`, `verify`; returns -1 when `word` is none of them.
int run_helper(const std::string& word, const std::vector<std::string>& args);

}  // namespace lab
