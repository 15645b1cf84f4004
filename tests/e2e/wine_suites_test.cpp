// The suites' declarations for the run under Wine (support/wine_suites.h): CMake finds each one
// in the sources, and each names a suite of this program. A declaration CMake misses, or one
// left behind by a renamed suite, would let a stop-signalling suite run beside other tests.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "support/wine_suites.h"

namespace nimbrel::e2e {
namespace {

std::set<std::string> namesIn(const std::string& commaSeparated) {
  std::set<std::string> names;
  std::istringstream in(commaSeparated);
  for (std::string name; std::getline(in, name, ',');) names.insert(name);
  return names;
}

std::set<std::string> declared(UnderWine how) {
  std::set<std::string> names;
  for (const auto& [suite, declaredHow] : declaredUnderWine()) {
    if (declaredHow == how) names.insert(suite);
  }
  return names;
}

E2E_IN_PROCESS(WineSuites);

TEST(WineSuites, CMakeReadsEveryDeclaration) {
  EXPECT_EQ(namesIn(NIMBREL_WINE_ALONE), declared(UnderWine::Alone));
  EXPECT_EQ(namesIn(NIMBREL_WINE_LEFT_OUT), declared(UnderWine::LeftOut));
}

TEST(WineSuites, EveryDeclarationNamesASuite) {
  const ::testing::UnitTest& program = *::testing::UnitTest::GetInstance();
  std::set<std::string> suites;
  for (int i = 0; i < program.total_test_suite_count(); ++i) suites.insert(program.GetTestSuite(i)->name());
  for (const auto& [suite, how] : declaredUnderWine()) EXPECT_TRUE(suites.count(suite)) << suite;
}

}  // namespace
}  // namespace nimbrel::e2e
