// What the installer reads from its surroundings: code.txt, its own file name, ProgramFiles.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "lifecycle/install_sources.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

// Fixed tables of inputs pin the edge cases of each reader, and a second test holds
// codeFromFileName to a regular expression on 20000 generated names. The code file is tested in
// two layers: parseCodeFile works on text alone, and readCodeFile takes a folder and adds the
// cases of a missing and an oversized file. The path tests set ProgramFiles through EnvOverride
// and build the expected values with joinPath, so they do not depend on the separator in use.
TEST(InstallSources, CodeInTheFileName) {
  // In the row with "setup-setup-", the first "SETUP-" is followed by "SETU" and then "P" where a
  // hyphen is due, so the search has to start again at the second one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nimbrel-setup-abcd-efgh-jkmn-pqrs.exe", "ABCD-EFGH-JKMN-PQRS"},
      {"Nimbrel SETUP-ABCD-EFGH-JKMN-PQRS (2).exe", "ABCD-EFGH-JKMN-PQRS"},
      {"setup-setup-2345-6789-ABCD-WXYZ.exe", "2345-6789-ABCD-WXYZ"},
      {"SETUP-ABCD-EFGH-JKMN-PQRSTUV", "ABCD-EFGH-JKMN-PQRS"},  // what follows does not matter
      {"SETUP-ABC0-EFGH-JKMN-PQRS.exe", ""},                    // 0 and 1 are not in the alphabet
      {"SETUP-ABCD-EFGH-JKMN-PQR1.exe", ""},
      {"SETUP-ABCD-EFGH-JKMN-PQR", ""},
      {"SETUPABCD-EFGH-JKMN-PQRS", ""},
      {"SETUP-ABCD_EFGH-JKMN-PQRS", ""},
      {"nimbrel-agent.exe", ""},
      {"", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(codeFromFileName(name), want) << name;
}

// The matcher against the pattern it stands for, on names made mostly of the pattern's pieces.
TEST(InstallSources, CodeMatcherAgreesWithThePattern) {
  // The group leaves "SETUP-" out of the result. The search is not tied to the start or end of the
  // name.
  const std::regex pattern("SETUP-([A-Z2-9]{4}-[A-Z2-9]{4}-[A-Z2-9]{4}-[A-Z2-9]{4})");
  const std::vector<std::string> pieces = {"SETUP-", "setup-", "-", "ABCD", "A2", "01", "Z9", "x", "SET", "UP-", " "};
  // The fixed seed gives the same names on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    // The count runs from 0 to 11 pieces, so the empty name is tried too.
    const int n = static_cast<int>(random() % 12);
    for (int k = 0; k < n; ++k) name += pieces[random() % pieces.size()];
    std::string upper = name;
    // The pattern knows capitals only. The cast matters because toupper is undefined for negative
    // char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::smatch m;
    const std::string want = std::regex_search(upper, m, pattern) ? m[1].str() : "";
    ASSERT_EQ(codeFromFileName(name), want) << name;
  }
}

TEST(InstallSources, CodeFileWords) {
  struct Case {
    std::string text;
    bool found;
    std::string code, server;
  };
  const std::vector<Case> cases = {
      {"ABCD-EFGH-JKMN-PQRS https://c.example\n", true, "ABCD-EFGH-JKMN-PQRS", "https://c.example"},
      {"ABCD-EFGH-JKMN-PQRS\r\nhttps://c.example\r\n", true, "ABCD-EFGH-JKMN-PQRS", "https://c.example"},
      {"  ABCD-EFGH-JKMN-PQRS  \n", true, "ABCD-EFGH-JKMN-PQRS", ""},
      {"code server and more words", true, "code", "server"},
      {" \r\n\t", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto got = parseCodeFile(c.text);
    // This must stop the test on a mismatch, since the lines below read the value.
    ASSERT_EQ(got.has_value(), c.found) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->code, c.code);
    EXPECT_EQ(got->server, c.server);
  }
}

TEST(InstallSources, CodeFileIsReadWithALimit) {
  testing::TempDir dir;
  EXPECT_FALSE(readCodeFile(dir.path()).has_value());
  ASSERT_TRUE(isOk(platform::writeFile(dir.file("code.txt"), "CODE https://c.example")));
  auto got = readCodeFile(dir.path());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->code, "CODE");
  EXPECT_EQ(got->server, "https://c.example");
  // A huge file is no code file.
  ASSERT_TRUE(isOk(platform::writeFile(dir.file("code.txt"), "CODE " + std::string(1 << 20, 'x'))));
  EXPECT_FALSE(readCodeFile(dir.path()).has_value());
}

TEST(InstallSources, InstalledProgramPath) {
  testing::EnvOverride env;
  env.set("ProgramFiles", "/pf");
  EXPECT_EQ(installedProgramPath(), platform::joinPath(platform::joinPath("/pf", "Nimbrel"), "nimbrel-agent.exe"));
  // An empty variable counts like a missing one: the fixed default folder is used.
  env.set("ProgramFiles", "");
  EXPECT_EQ(installedProgramPath(),
            platform::joinPath(platform::joinPath("C:\\Program Files", "Nimbrel"), "nimbrel-agent.exe"));
}

TEST(InstallSources, PathsCompareWithoutLetterCase) {
  EXPECT_TRUE(samePathIgnoringCase("C:\\Program Files\\Nimbrel\\nimbrel-agent.exe",
                                   "c:\\PROGRAM FILES\\nimbrel\\Nimbrel-Agent.EXE"));
  EXPECT_FALSE(samePathIgnoringCase("C:\\Users\\pat\\Downloads\\nimbrel-agent.exe",
                                    "C:\\Program Files\\Nimbrel\\nimbrel-agent.exe"));
}

}  // namespace
}  // namespace nimbrel
