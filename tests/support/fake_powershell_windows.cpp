// Fake tools are shell scripts; the Windows build of the tests has none and skips those tests.
#include "support/fake_powershell.h"

namespace nimbrel::testing {

void FakePowerShell::answer(const std::string&, const std::string&, int) {}
void FakePowerShell::hang(const std::string&) {}
void FakePowerShell::write() const {}
std::vector<std::vector<std::string>> FakePowerShell::calls() const { return {}; }
std::vector<std::string> FakePowerShell::scripts() const { return {}; }

}  // namespace nimbrel::testing
