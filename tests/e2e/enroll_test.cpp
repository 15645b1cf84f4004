// Enrolment and setup through the built program against the lab console.
#include <gtest/gtest.h>

#include "foundation/config.h"
#include "platform/files.h"
#include "support/agent_process.h"
#include "support/lab_console.h"

namespace nimbrel::e2e {
namespace {

Config stored(const testing::AgentSandbox& home) {
  auto text = platform::readFile(home.configPath());
  return text.ok() ? configFromJson(text.value).value : Config{};
}

class Enrolment : public ::testing::Test {
 protected:
  LabConsole lab;
  testing::AgentSandbox home;
};

TEST_F(Enrolment, EnrolStoresTheIdentityAndTheServerKnowsTheDevice) {
  const std::string code = lab.newCode("Acme Ltd");
  Finished r = runAgent(home, {"enroll", "--server", lab.url() + "///", "--code", code});
  ASSERT_EQ(r.status, 0) << r.err;
  Config c = stored(home);
  EXPECT_EQ(c.server, lab.url());
  EXPECT_EQ(c.tenant, "Acme Ltd");
  EXPECT_EQ(c.privateKey.size(), 43u);
  EXPECT_EQ(c.serverPublicKey, lab.admin("GET", "/admin/server-key").value("public_key", ""));
  EXPECT_EQ(r.out.rfind("Enrolled with Acme Ltd as ", 0), 0u);
  EXPECT_NE(r.out.find(".\nState saved in " + agentPath(home.configPath()) + "\n"), std::string::npos);

  Json device = lab.device(c.deviceId);
  EXPECT_EQ(device.value("os", ""), "windows/amd64");
  EXPECT_EQ(device.value("kind", ""), "agent");
  EXPECT_EQ(device.value("agent_version", ""), "1.0.1 (build 77)");

  Finished status = runAgent(home, {"status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("Device:         " + c.deviceId + "\n"), std::string::npos);
}

TEST_F(Enrolment, AddressRules) {
  struct Case {
    std::vector<std::string> extra;
    std::string server;
    std::string error;
  };
  const std::string fullAddress = "nimbrel-agent: --server must be a full address such as ";
  const std::string withoutUser = "nimbrel-agent: --server must be a full address without a user name, such as ";
  const std::string plainHttp =
      "nimbrel-agent: refusing to enrol over plain http; use https (or --insecure for a lab)\n";
  const std::vector<Case> cases = {
      {{}, "console.example", fullAddress},
      {{}, "", fullAddress},
      {{}, "http://[::1]:1", plainHttp},
      {{}, "http://LOCALHOST:1", plainHttp},
      {{}, "http://console.example", plainHttp},
      // Addresses that another reader (WinHTTP) could take for another host are never local.
      {{}, "http://evil\\@127.0.0.1:1", fullAddress},
      {{}, "http://evil\\.example/@localhost:1", fullAddress},
      {{}, "http://127.0.0.1 :1", fullAddress},
      {{}, "http://127.0.0.1:1/\x01", fullAddress},
      {{}, "http://%31%32%37.0.0.1:1", fullAddress},
      {{}, "http://evil@127.0.0.1:1", withoutUser},
      {{}, "http://user:secret@localhost:1", withoutUser},
      {{"--insecure"}, "https://evil.example@127.0.0.1:1", withoutUser},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"enroll", "--server", c.server, "--code", "X"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Finished r = runAgent(home, args);
    EXPECT_EQ(r.status, 1) << c.server;
    EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << c.server;
    EXPECT_FALSE(platform::fileExists(home.configPath()));
  }
}

TEST_F(Enrolment, LocalAddressesNeedNoInsecureSwitchAndRefusalsAreReported) {
  // http://localhost and http://127.0.0.1 are accepted; the server then refuses the code.
  std::string port = lab.url().substr(lab.url().rfind(':') + 1);
  for (const std::string& server : {"http://localhost:" + port, "http://127.0.0.1:" + port}) {
    Finished r = runAgent(home, {"enroll", "--server", server, "--code", "NOPE-NOPE-NOPE-NOPE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nimbrel-agent: enrolment refused: invalid or used enrolment code\n");
  }
  Finished noCode = runAgent(home, {"enroll", "--server", lab.url()});
  EXPECT_EQ(noCode.err, "nimbrel-agent: enrolment refused: enrolment code missing\n");
  EXPECT_FALSE(platform::fileExists(home.configPath()));
}

TEST_F(Enrolment, UnwritableStateFolderIsReportedAfterTheServerAccepted) {
  home.agentEnv["NIMBREL_CONFIG"] = home.dir.file("blocked/agent.json");
  ASSERT_TRUE(isOk(platform::writeFile(home.dir.file("blocked"), "a file where the folder should be")));
  Finished r = runAgent(home, {"enroll", "--server", lab.url(), "--code", lab.newCode()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("nimbrel-agent: enrolled, but could not save " +
                            agentPath(home.dir.file("blocked/agent.json")) + ": ",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find(" (run as administrator/root)\n"), std::string::npos);
}

TEST_F(Enrolment, SetupKeepsOrReplacesTheIdentity) {
  // First install needs server and code.
  Finished first = runAgent(home, {"setup"});
  EXPECT_EQ(first.err, "nimbrel-agent: first install needs --server and --code (msiexec: SERVER=... CODE=...)\n");

  ASSERT_EQ(runAgent(home, {"setup", "--server", lab.url(), "--code", lab.newCode()}).status, 0);
  const std::string firstId = stored(home).deviceId;

  // Without a code: kept, no liveness check.
  Finished again = runAgent(home, {"setup"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out.rfind("Already enrolled; keeping the existing device identity.\n", 0), 0u);
  EXPECT_EQ(lab.device(firstId).value("heartbeats", -1), 0);

  // With a code while the server is unreachable: kept.
  Config c = stored(home);
  c.server = "http://127.0.0.1:9";
  ASSERT_TRUE(isOk(platform::writeFile(home.configPath(), dumpIndented(configToJson(c)))));
  Finished unreachable = runAgent(home, {"setup", "--server", lab.url(), "--code", lab.newCode()});
  EXPECT_EQ(unreachable.out.rfind("Already enrolled; keeping the existing device identity.\n", 0), 0u);
  EXPECT_EQ(stored(home).deviceId, firstId);

  // With a code on a device the console revoked: re-enrolled as a new device.
  c.server = lab.url();
  ASSERT_TRUE(isOk(platform::writeFile(home.configPath(), dumpIndented(configToJson(c)))));
  lab.admin("POST", "/admin/devices/" + firstId + "/revoke", Json::object());
  Finished revoked = runAgent(home, {"setup", "--server", lab.url(), "--code", lab.newCode("New Co")});
  EXPECT_EQ(revoked.status, 0) << revoked.err;
  EXPECT_EQ(revoked.out.rfind("The previous Nimbrel enrolment on this computer was cancelled in the console; enrolling "
                              "again as a new device.\nEnrolled with New Co as ",
                              0),
            0u)
      << revoked.out;
  EXPECT_NE(stored(home).deviceId, firstId);

  // Removed mark without server or code: state file deleted, then the first-install error.
  c = stored(home);
  c.removed = true;
  ASSERT_TRUE(isOk(platform::writeFile(home.configPath(), dumpIndented(configToJson(c)))));
  Finished removed = runAgent(home, {"setup"});
  EXPECT_EQ(removed.status, 1);
  EXPECT_EQ(removed.out,
            "The previous Nimbrel enrolment on this computer was cancelled in the console; enrolling again as a new "
            "device.\n");
  EXPECT_EQ(removed.err, "nimbrel-agent: first install needs --server and --code (msiexec: SERVER=... CODE=...)\n");
  EXPECT_FALSE(platform::fileExists(home.configPath()));
}

TEST_F(Enrolment, BrokenStateFileCountsAsNoIdentity) {
  ASSERT_TRUE(isOk(platform::writeFile(home.configPath(), "{broken")));
  EXPECT_EQ(runAgent(home, {"status"}).err, "nimbrel-agent: not enrolled\n");
  Finished r = runAgent(home, {"setup", "--server", lab.url(), "--code", lab.newCode()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(stored(home).deviceId.empty());
}

}  // namespace
}  // namespace nimbrel::e2e
