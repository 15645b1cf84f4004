// A user's file held by another program must never hold up the check-in or the new-file check.
// Linux's leases are the development host's oplocks: an open that breaks one waits until the
// holder lets go or the kernel's break time (45 s by default) ends, unless it asks not to wait.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "checkin/user_files_delivery.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "protection/new_file_check.h"
#include "protection/protection_state.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

constexpr auto kOnTime = std::chrono::seconds(5);

/// Holds a write lease on a file, as a program the user runs would hold an oplock.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) {
    // The break is announced by SIGIO, which would end this process.
    oldSigio_ = ::signal(SIGIO, SIG_IGN);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
  }
  ~HeldFile() {
    if (fd_ >= 0) ::close(fd_);
    ::signal(SIGIO, oldSigio_);
  }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
  sighandler_t oldSigio_;
};

int leaseBreakSeconds() {
  auto text = platform::readFile("/proc/sys/fs/lease-break-time");
  return text.ok() ? std::atoi(text.value.c_str()) : 0;
}

template <typename F>
std::chrono::milliseconds timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(HeldUserFiles, NeitherTheCheckInNorTheNewFileCheckWaitsForTheHolder) {
  if (leaseBreakSeconds() <= static_cast<int>(kOnTime.count()))
    GTEST_SKIP() << "the kernel's lease break time is too short to tell a wait";
  testing::AgentSandbox sandbox;
  testing::TempDir downloads;
  sandbox.env.set("NIMBREL_SCAN_DIRS", downloads.path());
  const std::string replies = platform::joinPath(sandbox.dataDir(), "replies");
  ASSERT_TRUE(platform::makeDirs(replies).ok());
  const std::string heldReply = platform::joinPath(replies, "1700000000000000001.json");
  const std::string nextReply = platform::joinPath(replies, "1700000000000000002.json");
  ASSERT_TRUE(platform::writeFile(heldReply, R"({"id":"x","choice":"restart now"})").ok());
  ASSERT_TRUE(platform::writeFile(nextReply, R"({"id":"x","choice":"restart now"})").ok());
  const std::string heldTrap = platform::joinPath(downloads.path(), "a held.pdf.exe");
  const std::string nextFile = platform::joinPath(downloads.path(), "b.txt");
  ASSERT_TRUE(platform::writeFile(heldTrap, "MZ").ok());
  ASSERT_TRUE(platform::writeFile(nextFile, "text").ok());

  HeldFile reply(heldReply);
  HeldFile trap(heldTrap);
  if (!reply.held() || !trap.held()) GTEST_SKIP() << "this file system gives no leases";

  Config config;
  config.server = "http://127.0.0.1:1";  // nothing listens: reports fail at once
  const auto delivery = timed([&] { deliverReplies(config); });
  EXPECT_LT(delivery.count(), 1000 * kOnTime.count()) << "ms for the check-in's replies";
  EXPECT_FALSE(platform::fileInfo(nextReply)) << "the reply after the held one was handled";

  protection().update([](ProtectShared& s) { s = ProtectShared{}; });
  const platform::StopToken never;
  const auto check = timed([&] { checkNewFiles(Config{}, never); });
  EXPECT_LT(check.count(), 1000 * kOnTime.count()) << "ms for the new-file check";
  EXPECT_EQ(protection().snapshot().state.checked.count(nextFile), 1u) << "the file after the held one was examined";
  protection().update([](ProtectShared& s) { s = ProtectShared{}; });
  std::printf("held reply: delivery took %lld ms; held download: check took %lld ms\n",
              static_cast<long long>(delivery.count()), static_cast<long long>(check.count()));
}

}  // namespace
}  // namespace nimbrel
