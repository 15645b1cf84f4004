#include "platform/process.h"

#include <gtest/gtest.h>

namespace nimbrel::platform {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"netsh", "advfirewall"}, "netsh advfirewall"},
      {{"netsh", "name=Nimbrel Isolation"}, "netsh \"name=Nimbrel Isolation\""},
      {{"a", ""}, "a \"\""},
      {{"a", "tab\there"}, "a \"tab\there\""},
      {{"a", "say \"hi\""}, "a \"say \\\"hi\\\"\""},
      {{"a", "C:\\dir\\"}, "a C:\\dir\\"},
      {{"a", "C:\\my dir\\"}, "a \"C:\\my dir\\\\\""},
      {{"a", "back\\\\\"quote"}, "a \"back\\\\\\\\\\\"quote\""},
      {{"a", "no\\\\slash"}, "a no\\\\slash"},
      {{"a", "line\nbreak"}, "a \"line\nbreak\""},
      {{"a", "v\vtab"}, "a \"v\vtab\""},
  };
  for (const auto& [argv, want] : cases) EXPECT_EQ(windowsCommandLine(argv), want);
}

TEST(RunProcess, ChildReceivesEveryArgumentWhole) {
  const std::vector<std::string> args = {"plain", "with blank", "", "tab\there", "quote\"inside", "trailing\\",
                                         "two\\\\", "\\\"mixed\\\" \\", "  padded  ", "-dash"};
  auto r = runProcess(NIMBREL_ECHO_ARGS, args);
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  std::string want;
  for (const auto& a : args) want += "[" + a + "]\n";
  std::string got = r.output;
  // The Windows console runtime may write CR LF.
  for (size_t p; (p = got.find("\r\n")) != std::string::npos;) got.erase(p, 1);
  EXPECT_EQ(got, want);
}

TEST(RunProcess, ReportsExitStatusAndStartFailure) {
  auto r = runProcess(NIMBREL_ECHO_ARGS, {});
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.message(), "exit status 3");
  EXPECT_EQ(r.exitCode, 3);
  auto missing = runProcess("nimbrel-no-such-program", {});
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.status.ok());
}

}  // namespace
}  // namespace nimbrel::platform
