// What a hosts-file write keeps of the file: it is replaced only when its content changes
// (seen as a new inode) and keeps its permission bits.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "protection/hosts_file.h"
#include "protection/hosts_flush_fixture.h"

namespace nimbrel {
namespace {

class HostsWrite : public testing::HostsFlush {
 protected:
  ino_t inode() const {
    struct stat st {};
    EXPECT_EQ(::stat(hostsPath().c_str(), &st), 0);
    return st.st_ino;
  }
};

TEST_F(HostsWrite, OnlyAChangedFileIsWrittenAndFlushed) {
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

TEST_F(HostsWrite, PermissionBitsKept) {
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

}  // namespace
}  // namespace nimbrel
