// The self-test through the built program, and RUN_SELFTEST from the console.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/enrolled_agent.h"
#include "support/fake_tools.h"

namespace nimbrel::e2e {
namespace {

// Begins with a blank because the tests put the number of problems in front of it: "\n0" plus this
// text gives the closing line "0 problem(s). ...".
const char* const kClosingAdvice =
    " problem(s). Copy this whole output to your Nimbrel support contact if anything failed.\n";

// Builds one expected line of the report. The label is padded to 44 characters and never cut,
// because the larger of the two sizes is taken: "server reachable" has 16 characters and gets 28
// blanks. One more blank precedes the detail even when that is empty, so such a line ends in
// blanks.
std::string line(const char* mark, std::string label, const std::string& detail) {
  label.resize(std::max<size_t>(label.size(), 44), ' ');
  return std::string(mark) + "  " + label + " " + detail + "\n";
}

// The report after its header line, which names this computer and its Windows version.
std::string withoutHeader(const std::string& out) {
  // Only the fixed start of the header is compared in full; the rest depends on the computer.
  EXPECT_EQ(out.rfind("Nimbrel agent 1.0.1 (build 77) self-test on ", 0), 0u) << out;
  // The header ends at the first empty line, that is, at two newlines in a row.
  const size_t end = out.find("\n\n");
  EXPECT_NE(end, std::string::npos) << out;
  const std::string header = out.substr(0, end);
  EXPECT_NE(header.find(" (windows/amd64, "), std::string::npos) << header;
  EXPECT_EQ(header.back(), ')') << header;
  // Skips both newlines. Without an empty line the whole text is returned, so the caller's
  // comparison fails and shows it.
  return end == std::string::npos ? out : out.substr(end + 2);
}

class SelfCheck : public EnrolledAgentTest {
 protected:
  void SetUp() override {
    // The address below contains the device's id, so a failed enrolment has to stop the test here.
    ASSERT_FALSE(agent.deviceId.empty());
    // Version 3 with two domains is what the passing report and the saved state are compared with
    // later.
    lab.admin("POST", "/admin/devices/" + agent.deviceId + "/blocklist",
              {{"version", 3}, {"domains", {"bad.example", "worse.example"}}});
    ASSERT_TRUE(isOk(platform::writeFile(agent.home.hostsPath(), "127.0.0.1 localhost\n")));
  }
};

TEST_F(SelfCheck, EveryCheckPasses) {
  // On Linux the firewall tool is looked for in the stand-in system folder; Wine has its own netsh.
  testing::FakeTools tools;
  tools.add("netsh", 0, "");
  Finished r = runAgent(agent.home, {"selftest"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The block list line ends in a blank after "2 domains": an error text would follow there, as
  // "502 Bad Gateway" does in the next test.
  EXPECT_EQ(withoutHeader(r.out),
            line("PASS", "device is enrolled", agentPath(agent.home.configPath())) +
                line("PASS", "server reachable", lab.url() + " version lab-console 1") +
                line("PASS", "server accepts this device's signature", "") +
                line("PASS", "signed block list downloaded and applied", "version 3, 2 domains ") +
                line("PASS", "hosts file is writable (running as admin)", agentPath(agent.home.hostsPath())) +
                // Dry run: the query of the task is only planned.
                line("PASS", "background service is registered", "") +
                line("PASS", "firewall tool for isolation is present", "netsh") + "\n0" + kClosingAdvice);
  // The block list was applied and its fields saved.
  EXPECT_NE(platform::readFile(agent.home.hostsPath()).value.find("bad.example"), std::string::npos);
  // Read back from the state file, which shows that the self-test not only downloads the list but
  // also records what it applied.
  EXPECT_EQ(agent.state().blocklistVersion, 3);
  EXPECT_EQ(agent.state().blockedDomains, 2);
}

TEST_F(SelfCheck, FourProblemsAreEachReportedAndCounted) {
  NIMBREL_SKIP_UNDER_WINE("the self-test finds schtasks in Wine's own system folder, where no failing stand-in can go");
  testing::FakeTools tools;
  // The firewall tool still works, so the last line must pass although four checks before it fail.
  tools.add("netsh", 0, "");
  tools.add("schtasks", 1, "ERROR: The system cannot find the file specified.");
  // In dry run the query of the task is only planned and counts as passed. It has to be really run
  // for the failing schtasks to matter.
  agent.home.agentEnv["NIMBREL_DRYRUN"] = "";
  const std::string missingHosts = agent.home.dir.file("no-hosts-here");
  agent.home.agentEnv["NIMBREL_HOSTS"] = missingHosts;
  // The server answers with status 200 and says no in the body, so the check fails without an
  // error text and its detail stays empty.
  lab.admin("POST", "/admin/faults",
            {{"mode", "status"}, {"path", "/agent/verify"}, {"status", 200}, {"body", Json{{"ok", false}}}});
  lab.admin("POST", "/admin/faults", {{"mode", "bad-gateway"}, {"path", "/agent/blocklist"}});

  Finished r = runAgent(agent.home, {"selftest"});
  EXPECT_EQ(r.status, 1);
  // A failed check does not stop the ones after it, and the count at the end is the number of FAIL
  // lines. The block list stays at version 0 with 0 domains because nothing was applied.
  EXPECT_EQ(withoutHeader(r.out),
            line("PASS", "device is enrolled", agent.home.configPath()) +
                line("PASS", "server reachable", lab.url() + " version lab-console 1") +
                line("FAIL", "server accepts this device's signature", "") +
                line("FAIL", "signed block list downloaded and applied", "version 0, 0 domains 502 Bad Gateway") +
                line("FAIL", "hosts file is writable (running as admin)", missingHosts) +
                line("FAIL", "background service is registered",
                     "schtasks /Query /TN Nimbrel Agent: exit status 1 ERROR: The system cannot find the file "
                     "specified.") +
                line("PASS", "firewall tool for isolation is present", "netsh") + "\n4" + kClosingAdvice);
  EXPECT_NE(r.err.find("nimbrel-agent: self-test found problems\n"), std::string::npos) << r.err;
  // The task's name is a single argument, although the error text above prints it without quotes.
  EXPECT_EQ(tools.calls("schtasks"), (std::vector<std::vector<std::string>>{{"/Query", "/TN", "Nimbrel Agent"}}));
}

TEST_F(SelfCheck, WithoutStateFileOnlyTheEnrolmentLineAndTheError) {
  ASSERT_TRUE(isOk(platform::removeFile(agent.home.configPath())));
  Finished r = runAgent(agent.home, {"selftest"});
  EXPECT_EQ(r.status, 1);
  // The report breaks off after this line: no further checks, no count and no closing advice.
  EXPECT_EQ(withoutHeader(r.out), line("FAIL", "device is enrolled", agentPath(agent.home.configPath())));
  EXPECT_EQ(r.err, "nimbrel-agent: not enrolled: run setup first\n");
}

TEST_F(SelfCheck, RunSelftestReportsTheWholeReport) {
  testing::FakeTools tools;
  tools.add("netsh", 0, "");
  lab.queue(agent.deviceId, {{"type", "RUN_SELFTEST"}});
  // Runs the agent until the console holds one result, for at most 60 s.
  Finished r = agent.runUntil(resultsReach(1), std::chrono::seconds(60));
  EXPECT_EQ(r.status, 0);
  Json res = results();
  ASSERT_EQ(res.size(), 1u);
  // The default is the opposite of what is expected, so an answer without the field fails too. The
  // next test uses true for the same reason.
  EXPECT_EQ(res[0].value("ok", false), true) << res[0];
  const std::string report = res[0].value("result", "");
  EXPECT_EQ(report.rfind("Nimbrel agent 1.0.1 (build 77) self-test on ", 0), 0u) << report;
  // Written out instead of using kClosingAdvice, because the reported text ends without the final
  // newline that standard output has.
  const std::string closing =
      "\n0 problem(s). Copy this whole output to your Nimbrel support contact if anything failed.";
  // Compares the end of the report. The smaller size is subtracted so that a report shorter than
  // the closing line starts at 0 instead of wrapping around below zero.
  EXPECT_EQ(report.substr(report.size() - std::min(report.size(), closing.size())), closing) << report;
}

TEST_F(SelfCheck, RunSelftestKeepsTheLast3800BytesOfALongReport) {
  testing::FakeTools tools;
  tools.add("netsh", 0, "");
  // The signature check's detail is the server's error text: long enough to overflow the report.
  const std::string longError(5000, 'x');
  lab.admin("POST", "/admin/faults",
            {{"mode", "status"}, {"path", "/agent/verify"}, {"status", 500}, {"body", Json{{"error", longError}}}});
  lab.queue(agent.deviceId, {{"type", "RUN_SELFTEST"}});
  Finished r = agent.runUntil(resultsReach(1), std::chrono::seconds(60));
  EXPECT_EQ(r.status, 0);
  Json res = results();
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0].value("ok", true), false);
  const std::string report = res[0].value("result", "");
  // The limit is met exactly: the report is cut to 3800 bytes, not to the nearest whole line.
  EXPECT_EQ(report.size(), 3800u);
  // Standard output and error output together: the closing line, then the command's error.
  const std::string closing =
      "\n1 problem(s). Copy this whole output to your Nimbrel support contact if anything failed.\n"
      "nimbrel-agent: self-test found problems";
  EXPECT_EQ(report.substr(report.size() - std::min(report.size(), closing.size())), closing);
  EXPECT_EQ(report.find("Nimbrel agent"), std::string::npos) << "the head of the report is cut off";
}

}  // namespace
}  // namespace nimbrel::e2e
