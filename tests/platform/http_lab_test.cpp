// The platform's HTTP transport against a running lab console: libcurl on Linux, WinHTTP
// under Wine. The test command starts a console and names it in NIMBREL_TEST_LAB_URL, for
// this suite on Linux and for the cross-built one under Wine; the same table runs on both.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "foundation/api_client.h"
#include "foundation/crypto.h"
#include "foundation/json.h"
#include "foundation/text.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/http_send.h"

namespace nimbrel {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class HttpAgainstLabConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    url = platform::getEnv("NIMBREL_TEST_LAB_URL");
    if (url.empty()) GTEST_SKIP() << "NIMBREL_TEST_LAB_URL is not set (scripts/with-lab-console sets it)";
  }
  void TearDown() override {
    if (!url.empty()) admin("DELETE", "/admin/faults");
  }

  Json admin(const std::string& method, const std::string& path, const Json& body = Json()) {
    platform::HttpRequest r;
    r.method = method;
    r.url = url + path;
    if (!body.is_null()) r.body = dumpCompact(body);
    r.headers.emplace_back("Content-Type", "application/json");
    platform::HttpResponse answer = platform::httpSend(r);
    EXPECT_EQ(answer.status, 200) << method << " " << path << ": " << answer.body;
    auto parsed = parseJson(answer.body);
    return parsed.ok() ? parsed.value : Json();
  }

  /// A device the console knows, so that signed calls succeed.
  Config enrolled() {
    const std::string code = admin("POST", "/admin/codes", Json{{"company", "Lab Co"}}).value("code", "");
    Ed25519KeyPair keys = newKeyPair().value;
    Config c;
    c.server = url;
    Json body = Json::object();
    body["code"] = code;
    body["pubkey"] = base64Encode(std::string(keys.publicKey.begin(), keys.publicKey.end()));
    Json answer;
    EXPECT_TRUE(call(c, "POST", "/agent/enroll", body, &answer, false).status.ok());
    c.deviceId = answer.value("device_id", "");
    c.deviceToken = answer.value("device_token", "");
    c.privateKey = base64Encode(std::string(keys.seed.begin(), keys.seed.end()));
    return c;
  }

  std::string url;
};

TEST_F(HttpAgainstLabConsole, CallsReachTheConsole) {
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

// Every hostile answer ends within the exchange's one limit, however the server paces it.
TEST_F(HttpAgainstLabConsole, EveryAnswerEndsWithinTheLimit) {
  // Closing a handle and Wine's own pace; far below the dripped answers' length (9 s and more).
  const milliseconds margin(1000);
  struct Case {
    const char* name;
    milliseconds limit;
    Json fault;
    int status;               // 0: no answer
    bool timedOut;            // the error (status 0) or the body's error says time-out
    size_t bodyAtMost;        // bytes of body that may arrive
    bool byDeadline = false;  // the limit comes as a fixed deadline (a whole download's), not a time-out
  };
  const Case cases[] = {
      {"drip-headers", milliseconds(2000), {{"mode", "drip"}, {"part", "headers"}, {"interval_ms", 100}}, 0, true, 0},
      {"drip-body", milliseconds(2000), {{"mode", "drip"}, {"part", "body"}, {"interval_ms", 100}}, 200, true, 255},
      {"slow", milliseconds(2000), {{"mode", "slow"}, {"seconds", 6}}, 0, true, 0},
      {"drip-download",
       milliseconds(2000),
       {{"mode", "drip"}, {"part", "body"}, {"interval_ms", 100}},
       200,
       true,
       255,
       true},
      // Ends at the cap, not the clock: a loaded machine moves 16 MiB well within this.
      {"oversize",
       milliseconds(10000),
       {{"mode", "oversize"}, {"size", 17 << 20}, {"pad", "after"}},
       200,
       false,
       16u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json fault = c.fault;
    fault["path"] = "/agent/verify";
    fault["count"] = 1;
    admin("POST", "/admin/faults", fault);

    platform::HttpRequest r;
    r.url = url + "/api/v1/agent/verify";
    const auto start = Clock::now();
    r.timeout = c.byDeadline ? milliseconds(60000) : c.limit;
    if (c.byDeadline) r.deadline = start + c.limit;
    platform::HttpResponse answer = platform::httpSend(r);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    std::printf("[ timing   ] %-12s %5lld ms (limit %lld ms)\n", c.name, static_cast<long long>(took.count()),
                static_cast<long long>(c.limit.count()));

    EXPECT_LT(took, c.limit + margin);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_LE(answer.body.size(), c.bodyAtMost);
    const Status& why = c.status == 0 ? answer.transport : answer.bodyError;
    if (c.timedOut) {
      ASSERT_FALSE(why.ok());
      const std::string text = "GET " + r.url + ": timed out after ";
      EXPECT_TRUE(why.is(ErrorKind::TimedOut));
      if (c.byDeadline) EXPECT_EQ(why.message().substr(0, text.size()), text);  // the ms counted from inside
      else EXPECT_EQ(why.message(), text + std::to_string(c.limit.count()) + " ms");
    } else {
      EXPECT_TRUE(why.ok()) << why.message();
      EXPECT_EQ(answer.body.size(), 16u << 20);
    }
  }
}

// The bearer token and the request signature stay with the server's scheme, host and port;
// a redirect elsewhere gets the request without them, also through a second hop.
TEST_F(HttpAgainstLabConsole, CredentialsNeverFollowARedirectElsewhere) {
  const Config device = enrolled();
  const std::string witness = admin("GET", "/admin/witness").value("url", "");
  ASSERT_FALSE(witness.empty());
  const std::string witnessPort = witness.substr(witness.rfind(':'));
  struct Case {
    const char* name;
    int status;
    std::string location;
    const char* method;   // sent
    const char* arrives;  // method that reaches the witness
  };
  const Case cases[] = {
      {"other port", 302, witness + "/api/v1/agent/verify", "GET", "GET"},
      {"other host name", 307, "http://localhost" + witnessPort + "/w", "GET", "GET"},
      {"post becomes get", 302, witness + "/w", "POST", "GET"},
      {"post stays post", 308, witness + "/w", "POST", "POST"},
      {"back home, then away", 302, url + "/api/v1/agent/away", "GET", "GET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    admin("DELETE", "/admin/witness");
    admin("POST", "/admin/faults",
          {{"mode", "redirect"},
           {"path", "/agent/update"},
           {"count", 1},
           {"status", c.status},
           {"location", c.location}});
    // The second hop of the last case: from the console's own address on to the witness.
    admin("POST", "/admin/faults",
          {{"mode", "redirect"}, {"path", "/agent/away"}, {"count", 1}, {"location", witness + "/second-hop"}});
    const std::optional<Json> body = std::string(c.method) == "POST" ? std::optional<Json>(Json::object())
                                                                     : std::nullopt;
    CallResult r = call(device, c.method, "/agent/update", body, nullptr, true);
    EXPECT_EQ(r.httpStatus, 200);
    EXPECT_TRUE(r.status.ok()) << r.status.message();
    admin("DELETE", "/admin/faults");

    Json seen = admin("GET", "/admin/witness").value("requests", Json::array());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].value("method", ""), c.arrives);
    const Json headers = seen[0].value("headers", Json::object());
    EXPECT_EQ(headers.value("User-Agent", ""), "Nimbrel-Agent/1.0.1");  // it is our request
    for (const auto& [name, value] : headers.items()) {
      EXPECT_NE(toLower(name), "authorization") << value;
      EXPECT_NE(toLower(name).rfind("x-nb-", 0), 0u) << name;
    }
  }
}

TEST_F(HttpAgainstLabConsole, CredentialsFollowARedirectWithinTheServer) {
  const Config device = enrolled();
  // /agent/verify answers 200 only to a known bearer token with a valid request signature.
  admin("POST", "/admin/faults",
        {{"mode", "redirect"},
         {"path", "/agent/update"},
         {"count", 1},
         {"status", 307},
         {"location", "/api/v1/agent/verify"}});
  Json answer;
  CallResult r = call(device, "GET", "/agent/update", std::nullopt, &answer, true);
  EXPECT_EQ(r.httpStatus, 200);
  EXPECT_TRUE(r.status.ok()) << r.status.message();
  EXPECT_EQ(answer.value("ok", false), true);
}

TEST_F(HttpAgainstLabConsole, RedirectsStopAfterTen) {
  // A loop on the console's own address: the eleventh redirect is the answer.
  admin("POST", "/admin/faults", {{"mode", "redirect"}, {"path", "/agent/loop"}, {"location", "/api/v1/agent/loop"}});
  platform::HttpRequest r;
  r.url = url + "/api/v1/agent/loop";
  platform::HttpResponse answer = platform::httpSend(r);
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.statusLine, "302 Found");
  Json faults = admin("GET", "/admin/faults");
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].value("hits", 0), 11);
}

}  // namespace
}  // namespace nimbrel
