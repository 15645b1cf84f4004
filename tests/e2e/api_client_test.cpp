// The API client against real HTTP: the lab console, and a bare loopback server for headers.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "foundation/api_client.h"
#include "foundation/paths.h"
#include "lifecycle/enrollment.h"
#include "support/collected_output.h"
#include "support/lab_console.h"
#include "support/test_env.h"
#include "support/wine_suites.h"

namespace nimbrel::e2e {
namespace {

E2E_IN_PROCESS(ApiClient);
// Each test enrols a fresh device with its own lab console and sandbox, then works on its own copy
// of the saved config. Changing a field of that copy alters what call() sends without touching the
// state file.
class ApiClient : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CollectedOutput enrolment;  // its message is not what these tests look at
    ASSERT_TRUE(isOk(cmdEnroll(enrolment.io, lab.url(), lab.newCode(), false)));
    config = loadConfig().value;
  }
  // The time limit is not part of the fixture, so a test that shortens it would affect later ones.
  // TearDown also runs after a failed assertion, which makes this the place to restore it.
  void TearDown() override { setCallTimeoutForTesting(std::chrono::seconds(20)); }
  Json fault(const Json& what) { return lab.admin("POST", "/admin/faults", what); }

  LabConsole lab;
  testing::AgentSandbox box;
  Config config;
};

TEST_F(ApiClient, SignedCallWorksAndTrailingSlashesAreIgnored) {
  // The client has to strip all the slashes, not just one, before it appends the path.
  config.server += "///";
  Json answer;
  CallResult r = call(config, "GET", "/agent/verify", std::nullopt, &answer, true);
  EXPECT_EQ(r.httpStatus, 200);
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(answer.value("ok", false), true);
}

TEST_F(ApiClient, UnusableDeviceKeySendsNoSignature) {
  config.privateKey = "";
  CallResult r = call(config, "GET", "/agent/verify", std::nullopt, nullptr, true);
  // A 401 rather than 0 shows that the request did go out, and that the console was the one to
  // refuse it.
  EXPECT_EQ(r.httpStatus, 401);
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.message(), "bad request signature");
}

TEST_F(ApiClient, ErrorAnswersBecomeErrors) {
  lab.admin("POST", "/admin/devices/" + config.deviceId + "/revoke", Json::object());
  CallResult revoked = call(config, "POST", "/agent/heartbeat", Json::object(), nullptr, true);
  EXPECT_EQ(revoked.httpStatus, 401);
  EXPECT_EQ(revoked.status.message(), "not enrolled or revoked");
  // Lifts the revocation again, because the calls below use the same device and should meet just
  // the planted faults.
  lab.admin("POST", "/admin/devices/" + config.deviceId + "/revoke", Json{{"revoked", false}});

  fault({{"mode", "bad-gateway"}, {"path", "/agent/verify"}, {"count", 1}});
  CallResult gateway = call(config, "GET", "/agent/verify", std::nullopt, nullptr, true);
  EXPECT_EQ(gateway.httpStatus, 502);
  // For the refusal above, the message came from the console's answer; here the HTTP status line
  // takes its place.
  EXPECT_EQ(gateway.status.message(), "502 Bad Gateway");

  fault({{"mode", "empty"}, {"path", "/agent/verify"}, {"count", 1}});
  Json answer;
  CallResult empty = call(config, "GET", "/agent/verify", std::nullopt, &answer, true);
  EXPECT_EQ(empty.httpStatus, 200);
  // HTTP 200 alone does not mean success: the caller asked for a decoded answer and an empty body
  // has none. Callers must look at status as well as httpStatus.
  EXPECT_FALSE(empty.status.ok());

  fault({{"mode", "empty"}, {"path", "/agent/verify"}, {"count", 1}});
  EXPECT_TRUE(call(config, "GET", "/agent/verify", std::nullopt, nullptr, true).status.ok());  // nothing to decode into
}

// 17 << 20 is 17825792 bytes, 1 MiB more than the cap of 16777216. Reaching the cap is not an
// error in itself; whether the call succeeds depends on whether the part that was read still
// parses.
TEST_F(ApiClient, AnswersAreCutAt16MiB) {
  // One JSON object that closes only after 17 MiB: cut at the cap it no longer parses.
  fault({{"mode", "oversize"}, {"path", "/agent/verify"}, {"count", 1}, {"size", 17 << 20}, {"pad", "inside"}});
  Json answer;
  CallResult inside = call(config, "GET", "/agent/verify", std::nullopt, &answer, true);
  EXPECT_EQ(inside.httpStatus, 200);
  EXPECT_FALSE(inside.status.ok());
  // A small object followed by 17 MiB of blanks: the part read decodes.
  fault({{"mode", "oversize"},
         {"path", "/agent/verify"},
         {"count", 1},
         {"size", 17 << 20},
         {"pad", "after"},
         {"body", "{\"ok\":true}"}});
  CallResult after = call(config, "GET", "/agent/verify", std::nullopt, &answer, true);
  EXPECT_EQ(after.httpStatus, 200);
  EXPECT_TRUE(after.status.ok());
  EXPECT_EQ(answer.value("ok", false), true);
}

TEST_F(ApiClient, SlowServerHitsTheTimeLimit) {
  setCallTimeoutForTesting(std::chrono::milliseconds(800));
  fault({{"mode", "slow"}, {"path", "/agent/verify"}, {"count", 1}, {"seconds", 4}});
  auto start = std::chrono::steady_clock::now();
  CallResult r = call(config, "GET", "/agent/verify", std::nullopt, nullptr, true);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.httpStatus, 0);
  EXPECT_FALSE(r.status.ok());
  // The bound sits between the 800 ms limit and the server's 4 s delay: it leaves room for a slow
  // machine, yet a client that waited for the answer would still fail.
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

E2E_IN_PROCESS(ApiClientHeaders);
TEST(ApiClientHeaders, BearerSignatureAndContentType) {
  httplib::Server server;
  // Both handlers overwrite these on every request, so they describe the latest call. They are
  // read after call() has returned, when the handler is done with them.
  httplib::Headers seen;
  std::string seenBody;
  std::string seenPath;
  server.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.headers;
    seenBody = req.body;
    seenPath = req.path;
    res.set_content("{}", "application/json");
  });
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.headers;
    seenBody = req.body;
    seenPath = req.path;
    res.set_content("{}", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  // listen_after_bind blocks until stop() is called, so it needs a thread of its own. Binding
  // first makes the port known before that thread starts.
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  Ed25519KeyPair device = newKeyPair().value;
  Config c;
  c.server = "http://127.0.0.1:" + std::to_string(port) + "/";
  c.deviceId = "dev-7";
  c.deviceToken = "tok";
  c.privateKey = base64Encode(std::string(device.seed.begin(), device.seed.end()));
  Json body = Json::object();
  // The keys are added out of alphabetical order on purpose: the body check below expects them as
  // inserted, not sorted.
  body["b"] = 1;
  body["a"] = 2;
  EXPECT_TRUE(call(c, "POST", "/agent/heartbeat", body, nullptr, true).status.ok());
  EXPECT_EQ(seenPath, "/api/v1/agent/heartbeat");
  EXPECT_EQ(seenBody, "{\"b\":1,\"a\":2}");
  EXPECT_EQ(seen.find("Authorization")->second, "Bearer tok");
  EXPECT_EQ(seen.find("Content-Type")->second, "application/json");
  EXPECT_EQ(seen.find("User-Agent")->second, "Nimbrel-Agent/1.0.1");
  const std::string ts = seen.find("X-NB-TS")->second;
  const std::string sig = seen.find("X-NB-Sig")->second;
  // An Ed25519 signature is 64 bytes, or 512 bits; at 6 bits per base64 character that takes 86
  // characters without padding. The signed text is the device id, a bar and the value of X-NB-TS.
  EXPECT_EQ(sig.size(), 86u);
  EXPECT_TRUE(verifySignature(device.publicKey, "dev-7|" + ts, base64Decode(sig).value));

  // Without a token or key the headers must be left out altogether, not sent empty, and the
  // timestamp goes along with the signature.
  c.deviceToken = "";
  c.privateKey = "";
  EXPECT_TRUE(call(c, "GET", "/agent/update", std::nullopt, nullptr, true).status.ok());
  EXPECT_EQ(seen.count("Authorization"), 0u);
  EXPECT_EQ(seen.count("X-NB-Sig"), 0u);
  EXPECT_EQ(seen.count("X-NB-TS"), 0u);
  EXPECT_EQ(seen.find("Content-Type")->second, "application/json");
  EXPECT_EQ(seenBody, "");

  // stop() has to come before join(), which would otherwise wait for ever. The checks above are
  // all EXPECT, because an ASSERT would leave the test early and destroy a thread that is still
  // joinable, which ends the whole process.
  server.stop();
  thread.join();
}

E2E_IN_PROCESS(ApiClientTransport);
TEST(ApiClientTransport, NoServerGivesStatusZero) {
  Config c;
  c.server = "http://127.0.0.1:9";
  CallResult r = call(c, "GET", "/agent/verify", std::nullopt, nullptr, false);
  // Zero means that no HTTP answer arrived, the same value a timeout gives.
  EXPECT_EQ(r.httpStatus, 0);
  EXPECT_FALSE(r.status.ok());
}

}  // namespace
}  // namespace nimbrel::e2e
