/*
 * Checks isAgentDownloadName against a regular expression over a list of good and nearly good
 * names, then against fixed results.
 */
#include "update/download_name.h"

#include <gtest/gtest.h>

#include <regex>

namespace nimbrel {
namespace {

const char* const kNames[] = {
    "nimbrel-agent-windows-amd64.exe",
    "nimbrel-agent-windows-arm64",
    "nimbrel-agent-a-b",
    "nimbrel-agent-0-9.exe",
    "nimbrel-agent-amd64.exe",
    "nimbrel-agent-Windows-amd64.exe",
    "../nimbrel-agent-windows-amd64.exe",
    "nimbrel-agent-windows-amd64.exe.bat",
    "nimbrel-agent-windows-amd64.exe\n",
    "nimbrel-agent-windows-amd64.EXE",
    "nimbrel-agent--amd64",
    "nimbrel-agent-windows-",
    "nimbrel-agent-windows-amd64.",
    "nimbrel-agent-a-b-c",
    "xnimbrel-agent-a-b",
    "nimbrel-agent-a-b.exe.exe",
    "",
    "nimbrel-agent-",
    "nimbrel-agent-windows_amd64",
    "nimbrel-agent-windows-amd64/x.exe",
    "nimbrel-agent-windows-amd64 .exe",
};

TEST(AgentDownloadName, AcceptsExactlyWhatTheNamePatternAccepts) {
  const std::regex pattern("^nimbrel-agent-[a-z0-9]+-[a-z0-9]+(\\.exe)?$");
  // The name is streamed into the failure message because the loop shares one expectation.
  for (const char* name : kNames) {
    EXPECT_EQ(isAgentDownloadName(name), std::regex_search(name, pattern)) << name;
  }
  // These results do not depend on the pattern, so a mistake shared by pattern and function still
  // shows.
  EXPECT_TRUE(isAgentDownloadName("nimbrel-agent-windows-amd64.exe"));
  EXPECT_TRUE(isAgentDownloadName("nimbrel-agent-windows-arm64"));
  EXPECT_FALSE(isAgentDownloadName("nimbrel-agent-amd64.exe"));
  EXPECT_FALSE(isAgentDownloadName("../nimbrel-agent-windows-amd64.exe"));
  // The explicit length keeps the null character and what follows it; cut there, the name would be
  // the acceptable "nimbrel-agent-a-b".
  EXPECT_FALSE(isAgentDownloadName(std::string("nimbrel-agent-a-b\0.exe", 23)));
}

}  // namespace
}  // namespace nimbrel
