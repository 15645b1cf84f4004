// The DNS cache flush around hosts-file writes.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "protection/dns_flush.h"
#include "protection/hosts_file.h"
#include "protection/hosts_flush_fixture.h"

namespace nimbrel {
namespace {

using testing::HostsFlush;

// Comparing the full call list catches a second run as well as an extra argument.
TEST_F(HostsFlush, FlushRunsIpconfigOnceWithItsOneArgument) {
  flushDNS();
  ASSERT_EQ(tools.calls("ipconfig"), (std::vector<std::vector<std::string>>{{"/flushdns"}}));
}

TEST_F(HostsFlush, FlushFailureIsIgnored) {
  // Replaces the success answer given in SetUp.
  tools.answer("ipconfig", 1, "The requested operation requires elevation.");
  flushDNS();  // returns nothing; must not throw or abort
  // Exactly one call: a failed flush is not tried again.
  EXPECT_EQ(flushes(), 1u);
}

TEST_F(HostsFlush, DryRunOnlyPlansTheFlush) {
  env.set("NIMBREL_DRYRUN", "1");
  std::vector<std::string> planned;
  flushDNS(planned);
  EXPECT_EQ(planned, std::vector<std::string>{"ipconfig /flushdns"});
  EXPECT_EQ(flushes(), 0u);
}

// An overridden hosts file is not the one the system resolves from, so a flush is neither run nor
// planned, with or without dry run.
TEST_F(HostsFlush, TestHostsFileMeansNoFlushAtAll) {
  env.set("NIMBREL_HOSTS", root.file("test-hosts"));
  std::vector<std::string> planned;
  flushDNS(planned);
  env.set("NIMBREL_DRYRUN", "1");
  flushDNS(planned);
  EXPECT_TRUE(planned.empty());
  // Dry run is still on here, and the file is written all the same.
  ASSERT_TRUE(isOk(applyHosts(config, {"ads.example"})));
  EXPECT_EQ(flushes(), 0u);
  EXPECT_TRUE(platform::fileExists(root.file("test-hosts")));
}

// Dry run holds back the external command only; the write goes to the temporary SystemRoot set up
// by the fixture.
TEST_F(HostsFlush, DryRunStillWritesTheFile) {
  env.set("NIMBREL_DRYRUN", "1");
  ASSERT_TRUE(isOk(applyHosts(config, {"ads.example"})));
  EXPECT_NE(platform::readFile(hostsPath()).value.find("0.0.0.0 ads.example"), std::string::npos);
  EXPECT_EQ(flushes(), 0u);
}

}  // namespace
}  // namespace nimbrel
