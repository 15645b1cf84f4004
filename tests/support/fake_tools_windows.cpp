// Fake tools are shell scripts; the Windows build of the tests has none and skips those tests.
#include "support/fake_tools.h"

namespace nimbrel::testing {

bool FakeTools::available() { return false; }
FakeTools::FakeTools() = default;
void FakeTools::add(const std::string&, int, const std::string&, const std::string&) {}
std::vector<std::vector<std::string>> FakeTools::calls(const std::string&) const { return {}; }

}  // namespace nimbrel::testing
