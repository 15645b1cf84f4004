#include "checkin/user_files_delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "platform/files.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

TEST(ReplyDelivery, AFloodIsDeliveredABoundedNumberAtATimeOldestFirst) {
  testing::AgentSandbox sandbox;
  const std::string replies = platform::joinPath(sandbox.dataDir(), "replies");
  ASSERT_TRUE(platform::makeDirs(replies).ok());
  constexpr int kFiles = 120;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::to_string(1700000000000000000LL + i) + ".json";
    ASSERT_TRUE(platform::writeFile(platform::joinPath(replies, name), R"({"id":"c","choice":"now"})").ok());
  }
  Config config;
  config.server = "http://127.0.0.1:1";  // nothing listens: each report fails at once
  const auto start = std::chrono::steady_clock::now();
  deliverReplies(config);
  const auto took = std::chrono::steady_clock::now() - start;
  auto left = platform::listDir(replies).value;
  ASSERT_EQ(left.size(), static_cast<size_t>(kFiles) - kRepliesPerCheckin);
  EXPECT_EQ(left.front(), std::to_string(1700000000000000000LL + kRepliesPerCheckin) + ".json");
  std::printf("reply flood: %zu of %d files in one check-in took %lld ms\n", kRepliesPerCheckin, kFiles,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  deliverReplies(config);
  deliverReplies(config);
  EXPECT_TRUE(platform::listDir(replies).value.empty());
}

}  // namespace
}  // namespace nimbrel
