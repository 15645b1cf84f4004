// The platform's HTTP transport against a running lab console. The test command starts one
// for the Windows build under Wine (WinHTTP) and names it in NIMBREL_TEST_LAB_URL.
#include <gtest/gtest.h>

#include "foundation/api_client.h"
#include "platform/env.h"
#include "platform/http.h"

namespace nimbrel {
namespace {

TEST(HttpAgainstLabConsole, CallsReachTheConsole) {
  const std::string url = platform::getEnv("NIMBREL_TEST_LAB_URL");
  if (url.empty()) GTEST_SKIP() << "NIMBREL_TEST_LAB_URL is not set";

  platform::HttpRequest health;
  health.url = url + "/healthz";
  platform::HttpResponse h = platform::httpSend(health);
  EXPECT_EQ(h.status, 200);
  EXPECT_NE(h.body.find("\"version\""), std::string::npos);

  Config c;
  c.server = url + "//";
  c.deviceToken = "unknown-token";
  CallResult r = call(c, "GET", "/agent/verify", std::nullopt, nullptr, true);
  EXPECT_EQ(r.httpStatus, 401);
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.message(), "not enrolled or revoked");

  Config dead;
  dead.server = "http://127.0.0.1:9";
  CallResult none = call(dead, "GET", "/agent/verify", std::nullopt, nullptr, false);
  EXPECT_EQ(none.httpStatus, 0);
  EXPECT_FALSE(none.status.ok());
}

}  // namespace
}  // namespace nimbrel
