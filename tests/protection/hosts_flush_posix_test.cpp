// The DNS cache flush around hosts-file writes, with a recording stand-in for ipconfig. The
// system hosts path is pointed into a temporary SystemRoot, never at a real hosts file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "foundation/paths.h"
#include "platform/files.h"
#include "protection/dns_flush.h"
#include "protection/hosts_file.h"
#include "support/fake_tools.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

class HostsFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    tools.add("ipconfig", 0, "Successfully flushed the DNS Resolver Cache.");
    env.set("NIMBREL_HOSTS", "").set("NIMBREL_DRYRUN", "").set("SystemRoot", root.path());
    ASSERT_TRUE(isOk(platform::makeDirs(root.path() + "/System32/drivers/etc")));
    ASSERT_EQ(hostsPath(), root.path() + "/System32/drivers/etc/hosts");
  }
  size_t flushes() const { return tools.calls("ipconfig").size(); }
  ino_t inode() const {
    struct stat st {};
    EXPECT_EQ(::stat(hostsPath().c_str(), &st), 0);
    return st.st_ino;
  }

  testing::TempDir root;
  testing::FakeTools tools{root.path()};
  testing::EnvOverride env;
  Config config;
};

TEST_F(HostsFlush, FlushRunsIpconfigOnceWithItsOneArgument) {
  flushDNS();
  ASSERT_EQ(tools.calls("ipconfig"), (std::vector<std::vector<std::string>>{{"/flushdns"}}));
}

TEST_F(HostsFlush, FlushFailureIsIgnored) {
  tools.add("ipconfig", 1, "The requested operation requires elevation.");
  flushDNS();  // returns nothing; must not throw or abort
  EXPECT_EQ(flushes(), 1u);
}

TEST_F(HostsFlush, DryRunOnlyPlansTheFlush) {
  env.set("NIMBREL_DRYRUN", "1");
  std::vector<std::string> planned;
  flushDNS(planned);
  EXPECT_EQ(planned, std::vector<std::string>{"ipconfig /flushdns"});
  EXPECT_EQ(flushes(), 0u);
}

TEST_F(HostsFlush, TestHostsFileMeansNoFlushAtAll) {
  env.set("NIMBREL_HOSTS", root.file("test-hosts"));
  std::vector<std::string> planned;
  flushDNS(planned);
  env.set("NIMBREL_DRYRUN", "1");
  flushDNS(planned);
  EXPECT_TRUE(planned.empty());
  ASSERT_TRUE(isOk(applyHosts(config, {"ads.example"})));
  EXPECT_EQ(flushes(), 0u);
  EXPECT_TRUE(platform::fileExists(root.file("test-hosts")));
}

TEST_F(HostsFlush, OnlyAChangedFileIsWrittenAndFlushed) {
  struct Step {
    std::vector<std::string> domains;
    bool writes;
  };
  const Step steps[] = {
      {{"ads.example"}, true},
      {{"ads.example"}, false},
      {{"ADS.example "}, false},
      {{"ads.example", "more.example"}, true},
      {{}, true},
      {{}, false},
  };
  ASSERT_TRUE(isOk(platform::writeFile(hostsPath(), "127.0.0.1 localhost\n")));
  size_t expectedFlushes = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    ino_t before = inode();
    ASSERT_TRUE(isOk(applyHosts(config, steps[i].domains))) << i;
    expectedFlushes += steps[i].writes;
    EXPECT_EQ(flushes(), expectedFlushes) << "step " << i;
    // The file is replaced by rename, so a write shows as a new inode.
    EXPECT_EQ(inode() != before, steps[i].writes) << "step " << i;
  }
}

TEST_F(HostsFlush, PermissionBitsKept) {
  for (unsigned mode : {0640u, 0604u, 0600u}) {
    ASSERT_TRUE(isOk(platform::writeFile(hostsPath(), "# hosts\n")));
    ASSERT_TRUE(isOk(platform::setMode(hostsPath(), mode)));
    ASSERT_TRUE(isOk(applyHosts(config, {"mode" + std::to_string(mode) + ".example"})));
    EXPECT_EQ(platform::fileInfo(hostsPath())->mode, mode);
  }
  ASSERT_TRUE(isOk(platform::removeFile(hostsPath())));
  ASSERT_TRUE(isOk(applyHosts(config, {"new.example"})));
  EXPECT_EQ(platform::fileInfo(hostsPath())->mode, 0644u);  // a new file
}

TEST_F(HostsFlush, DryRunStillWritesTheFile) {
  env.set("NIMBREL_DRYRUN", "1");
  ASSERT_TRUE(isOk(applyHosts(config, {"ads.example"})));
  EXPECT_NE(platform::readFile(hostsPath()).value.find("0.0.0.0 ads.example"), std::string::npos);
  EXPECT_EQ(flushes(), 0u);
}

}  // namespace
}  // namespace nimbrel
