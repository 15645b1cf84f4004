// Block list and isolation through the built program against the lab console.
#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "support/enrolled_agent.h"
#include "support/fake_tools.h"

namespace nimbrel::e2e {
namespace {

class Protection : public EnrolledAgentTest {
 protected:
  void setList(int version, const std::vector<std::string>& domains, bool badSig = false) {
    lab.admin("POST", "/admin/devices/" + agent.deviceId + "/blocklist",
              {{"version", version}, {"domains", domains}, {"bad_sig", badSig}});
  }
  std::string hosts() { return platform::readFile(agent.home.hostsPath()).value; }
};

TEST_F(Protection, NewVersionIsWrittenToTheHostsFile) {
  ASSERT_TRUE(isOk(platform::writeFile(agent.home.hostsPath(), "127.0.0.1 localhost\r\n")));
  setList(4, {"ads.example", "www.tracker.example", "Bad_Name.example", "localhost"});
  agent.runUntil(heartbeatsReach(1));
  EXPECT_EQ(hosts(),
            "127.0.0.1 localhost\r\n"
            "# >>> Nimbrel block list (managed, do not edit) >>>\r\n"
            "0.0.0.0 ads.example\r\n"
            "0.0.0.0 www.ads.example\r\n"
            "0.0.0.0 www.tracker.example\r\n"
            "# <<< Nimbrel block list <<<\r\n");
  Config c = agent.state();
  EXPECT_EQ(c.blocklistVersion, 4);
  EXPECT_EQ(c.blockedDomains, 2);
  EXPECT_TRUE(c.hostsEnforced);
  EXPECT_NE(agent.log().find("block list v4 applied (2 domains)\n"), std::string::npos);
}

TEST_F(Protection, BadSignatureChangesNothing) {
  ASSERT_TRUE(isOk(platform::writeFile(agent.home.hostsPath(), "127.0.0.1 localhost\n")));
  setList(5, {"ads.example"}, true);
  agent.runUntil(heartbeatsReach(1));
  EXPECT_EQ(hosts(), "127.0.0.1 localhost\n");
  EXPECT_EQ(agent.state().blocklistVersion, 0);
  EXPECT_FALSE(agent.state().hostsEnforced);
  // Not logged: the version did not change.
  EXPECT_EQ(agent.log().find("block list: "), std::string::npos);
}

TEST_F(Protection, UpdateBlocklistCommandReportsTheList) {
  setList(2, {"a.example", "b.example"});
  lab.queue(agent.deviceId, {{"type", "UPDATE_BLOCKLIST"}});
  agent.runUntil(resultsReach(1));
  EXPECT_EQ(results()[0].value("result", ""), "block list v2, 2 domains");
  EXPECT_EQ(results()[0].value("ok", false), true);
}

TEST_F(Protection, UnwritableHostsFileIsReportedWithItsPath) {
  const std::string folder = agent.home.dir.file("no-such-folder");
  agent.home.agentEnv["NIMBREL_HOSTS"] = platform::joinPath(folder, "hosts");
  setList(3, {"ads.example"});
  lab.queue(agent.deviceId, {{"type", "UPDATE_BLOCKLIST"}});
  agent.runUntil(resultsReach(1));
  Config c = agent.state();
  EXPECT_FALSE(c.hostsEnforced);
  EXPECT_EQ(c.blocklistVersion, 3);
  const std::string prefix = "cannot write " + agentPath(platform::joinPath(folder, "hosts")) +
                             " (run the agent as administrator/root to enforce the block list): ";
  EXPECT_EQ(results()[0].value("result", "").rfind(prefix, 0), 0u) << results()[0];
  EXPECT_NE(agent.log().find("block list: " + prefix), std::string::npos) << agent.log();
}

TEST_F(Protection, IsolationInDryRunListsThePlannedCommands) {
  lab.queue(agent.deviceId, {{"type", "ISOLATE_DEVICE"}});
  lab.queue(agent.deviceId, {{"type", "RELEASE_DEVICE"}});
  agent.runUntil(resultsReach(2));
  Json res = results();
  EXPECT_EQ(
      res[0].value("result", ""),
      "device isolated; it can reach only the Nimbrel server and DNS [dry run: "
      "netsh advfirewall firewall delete rule name=Nimbrel Isolation ; "
      "netsh advfirewall firewall add rule name=Nimbrel Isolation dir=out action=allow remoteip=127.0.0.1 ; "
      "netsh advfirewall firewall add rule name=Nimbrel Isolation dir=out action=allow protocol=UDP remoteport=53 ; "
      "netsh advfirewall firewall add rule name=Nimbrel Isolation dir=out action=allow protocol=TCP remoteport=53 ; "
      "netsh advfirewall set allprofiles state on ; "
      "netsh advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound]");
  EXPECT_EQ(res[1].value("result", ""),
            "device released; normal network access restored [dry run: "
            "netsh advfirewall firewall delete rule name=Nimbrel Isolation ; "
            "netsh advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound]");
  EXPECT_FALSE(agent.state().isolated);
}

TEST_F(Protection, FailingNetshCallIsTheFirstErrorAndTheRestStillRun) {
  NIMBREL_SKIP_UNDER_WINE("the fake netsh is a shell script on PATH, which a Windows program cannot start");
  testing::FakeTools tools;  // first on PATH of this process, which the agent inherits
  tools.add("netsh", 1, "Rule add failed.", "protocol=UDP");
  tools.add("ipconfig", 0, "");
  agent.home.agentEnv["NIMBREL_DRYRUN"] = "";
  agent.home.agentEnv["PATH"] = tools.dir() + ":" + platform::getEnv("PATH");
  lab.queue(agent.deviceId, {{"type", "ISOLATE_DEVICE"}});
  agent.runUntil(resultsReach(1));
  Json res = results();
  EXPECT_EQ(res[0].value("ok", true), false);
  EXPECT_EQ(res[0].value("result", ""),
            "netsh advfirewall firewall add rule name=Nimbrel Isolation dir=out action=allow protocol=UDP "
            "remoteport=53: exit status 1 Rule add failed.");
  auto calls = tools.calls("netsh");
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{"advfirewall", "firewall", "delete", "rule", "name=Nimbrel Isolation"}));
  EXPECT_EQ(calls[1].back(), "remoteip=127.0.0.1");
  EXPECT_EQ(calls[5], (std::vector<std::string>{"advfirewall", "set", "allprofiles", "firewallpolicy",
                                                "blockinbound,blockoutbound"}));
  EXPECT_FALSE(agent.state().isolated);
}

TEST_F(Protection, IsolatedDeviceIsIsolatedAgainAtStartBeforeTheFirstHeartbeat) {
  NIMBREL_SKIP_UNDER_WINE("the fake netsh is a shell script on PATH, which a Windows program cannot start");
  testing::FakeTools tools;
  tools.add("netsh", 0, "");
  agent.home.agentEnv["NIMBREL_DRYRUN"] = "";
  agent.home.agentEnv["PATH"] = tools.dir() + ":" + platform::getEnv("PATH");
  Config c = agent.state();
  c.isolated = true;
  agent.save(c);
  agent.runUntil(heartbeatsReach(1));
  EXPECT_EQ(tools.calls("netsh").size(), 6u);
  EXPECT_TRUE(lab.device(agent.deviceId).value("last_heartbeat", Json()).value("isolated", false));
}

TEST_F(Protection, ReleaseCommandLiftsIsolationLocally) {
  Config c = agent.state();
  c.isolated = true;
  agent.save(c);
  Finished r = runAgent(agent.home, {"release"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Isolation lifted.\n");
  EXPECT_FALSE(agent.state().isolated);
  ASSERT_TRUE(isOk(platform::removeFile(agent.home.configPath())));
  EXPECT_EQ(runAgent(agent.home, {"release"}).err, "nimbrel-agent: not enrolled\n");
}

}  // namespace
}  // namespace nimbrel::e2e
