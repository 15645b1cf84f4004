// Fake tools are shell scripts; the Windows build of the tests has none and skips those tests.
// (The system folder comes from GetSystemDirectoryW there, so fakes would have to replace the
// Wine prefix's own tools. scripts/wine-planted-programs checks the Windows side of the lookup.)
#include "support/fake_tools.h"

namespace nimbrel::testing {

bool FakeTools::available() { return false; }
FakeTools::FakeTools(const std::string&) {}
void FakeTools::add(const std::string&, int, const std::string&, const std::string&) {}
std::vector<std::vector<std::string>> FakeTools::calls(const std::string&) const { return {}; }

}  // namespace nimbrel::testing
