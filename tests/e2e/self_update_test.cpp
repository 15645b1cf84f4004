// The update in-process against the lab console, one row per way it can go wrong. The running
// program and the offered builds are small shell programs that answer `version` as a build
// would; every row ends with a program under the program's path that runs and is the old one
// (or, where the update went through, the new one), and nothing else beside it.
#include "update/self_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "foundation/crypto.h"
#include "foundation/paths.h"
#include "foundation/signed_download.h"
#include "lifecycle/enrollment.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/collected_output.h"
#include "support/lab_console.h"
#include "support/test_env.h"
#include "support/wine_suites.h"
#include "update/old_files.h"

namespace nimbrel::e2e {
namespace {

using std::chrono::milliseconds;

// The first line makes the text a program the system can start directly, once its file is
// executable.
std::string script(const std::string& body) { return "#!/bin/sh\n" + body + "\n"; }
// Old and new differ only in the build number they print, so running the file is enough to tell
// which of them is in place.
const std::string kOld = script("echo '1.0.1 (build 77)'");
const std::string kNew = script("echo '1.0.1 (build 78)'");

// One way for an update to fail: what the console offers, what it serves, and the error expected.
// In each row the old program must still be there afterwards.
struct Row {
  const char* name;
  Json offer;               // fields over the default offer
  std::string served;       // the file published as nimbrel-agent-linux-amd64
  Json downloadFault;       // null: none
  std::string error;        // "{P}" stands for the program's path, "{URL}" for the download address
  bool parkedDirs = false;  // P.old and P.old-<now> are folders that cannot be removed
};

E2E_IN_PROCESS(SelfUpdate);
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CollectedOutput enrolment;  // its message is not what these tests look at
    ASSERT_TRUE(isOk(cmdEnroll(enrolment.io, lab.url(), lab.newCode("Acme Ltd"), false)));
    config = loadConfig().value;
    program = folder.file("nimbrel-agent");
    ASSERT_TRUE(isOk(platform::writeFile(program, kOld, 0755)));
    // Points the update at the file in the temporary folder; otherwise it would work on the path
    // of the running test program.
    setProgramPathForTesting(program);
    // Short enough for the row whose new program sleeps 20 s to end well within the 10 s each row
    // is allowed.
    setTestRunLimitForTesting(milliseconds(1500));
  }
  // Both settings outlive the fixture, so they are put back for whatever runs next in this
  // process.
  void TearDown() override {
    setProgramPathForTesting("");
    setTestRunLimitForTesting(milliseconds(0));
  }

  void publish(const std::string& content) {
    lab.admin("POST", "/admin/downloads", {{"name", "nimbrel-agent-linux-amd64"}, {"content", content}});
  }
  // Starts from an offer that would go through and replaces only the given fields. offer({})
  // passes a null value, which has no items, and so makes the plain offer.
  void offer(const Json& over) {
    Json o = {{"build", 78}, {"file", "nimbrel-agent-linux-amd64"}, {"version", "1.0.1"}};
    for (auto& [k, v] : over.items()) o[k] = v;
    lab.admin("POST", "/admin/update", o);
  }
  // Runs whatever file is at the path now, with 5 s at most. Only the output is returned, so a
  // file that cannot be started shows up as a text that does not match.
  std::string runVersion(const std::string& path) {
    auto r = platform::runProcess(path, {"version"}, platform::RunLimit::after(milliseconds(5000)));
    return r.output;
  }
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    // The size limit test keeps the file the console serves in this same folder; it is not
    // something an update left behind.
    for (const auto& name : platform::listDir(folder.path()).value)
      if (name != "served") names.push_back(name);
    return names;
  }

  LabConsole lab;
  testing::AgentSandbox box;
  testing::TempDir folder;
  Config config;
  std::string program;
};

// Replaces every occurrence of both marks, so "rename {P}.new {P}" gets the path twice. The loop
// ends only if a value does not contain its own mark. {NOW} is left for the caller, who learns the
// second only from the message.
std::string filled(std::string text, const std::string& program, const std::string& url) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{P}", program}, {"{URL}", url}}) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

TEST_F(SelfUpdate, EveryRefusalLeavesTheOldProgramRunningUnderItsPath) {
  // The cut row expects 24 bytes missing because kNew is 34 bytes long and the transfer stops
  // after 10. Build 780 begins like 78, so the test run's output must match the whole number. Two
  // programs print the right line, and so pass their test run, but spoil the next step: one
  // deletes its own file, so it cannot be moved into place; the other takes away its own right to
  // run, so it is moved but cannot be started and the old one has to come back.
  const Row rows[] = {
      {"bad signature", {{"bad_sig", true}}, kNew, nullptr, "update signature did not verify; refused"},
      {"signed for another architecture",
       {{"arch", "arm64"}},
       kNew,
       nullptr,
       "update signature did not verify; refused"},
      {"bad file name", {{"file", "nimbrel-agent-amd64"}}, kNew, nullptr, "unexpected update file name; refused"},
      {"404", {{"file", "nimbrel-agent-linux-arm64"}}, kNew, nullptr, "download failed: 404 Not Found"},
      {"a body cut short",
       {},
       kNew,
       {{"mode", "cut"}, {"cut_at", 10}},
       "GET {URL}: transfer closed with 24 bytes remaining to read"},
      {"a digest mismatch",
       {{"sha256", sha256Hex("something else")}},
       kNew,
       nullptr,
       "downloaded file does not match the signed checksum; refused"},
      {"upper-case digest",
       {{"sha256", "UPPER"}},
       kNew,
       nullptr,
       "downloaded file does not match the signed checksum; refused"},
      {"the test run prints another build",
       {},
       script("echo '1.0.1 (build 780)'"),
       nullptr,
       "the new program did not start correctly on this machine; kept build 77"},
      {"the test run hangs past its limit",
       {},
       script("sleep 20; echo '1.0.1 (build 78)'"),
       nullptr,
       "the new program did not start correctly on this machine; kept build 77"},
      {"the test run cannot start",
       {},
       "not a program",
       nullptr,
       "the new program did not start correctly on this machine; kept build 77"},
      {"the program cannot be parked", {}, kNew, nullptr, "rename {P} {P}.old-{NOW}: Is a directory", true},
      {"the new file cannot be moved",
       {},
       script("rm -f \"$0\"; echo '1.0.1 (build 78)'"),
       nullptr,
       "rename {P}.new {P}: No such file or directory"},
      {"the new build cannot be started",
       {},
       script("chmod a-x \"$0\"; echo '1.0.1 (build 78)'"),
       nullptr,
       "could not start the new build, went back to build 77: fork/exec {P}: Permission denied"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Faults stay at the console until deleted, so the cut from one row would otherwise spoil the
    // downloads of the rows after it.
    lab.admin("DELETE", "/admin/download-faults");
    publish(row.served);
    if (!row.downloadFault.is_null()) {
      Json f = row.downloadFault;
      f["name"] = "nimbrel-agent-linux-amd64";
      lab.admin("POST", "/admin/download-faults", f);
    }
    // "UPPER" is only a mark: the digest depends on the served file and is worked out here. It is
    // the right digest in capital letters, and the update refuses it all the same.
    if (row.offer.contains("sha256") && row.offer["sha256"] == "UPPER") {
      std::string upper = sha256Hex(row.served);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      offer({{"sha256", upper}});
    } else {
      offer(row.offer);
    }
    // Folders that cannot be removed stand where the program would be parked, for any
    // second the update may take.
    const int64_t now = platform::clock().nowUnixSeconds();
    std::vector<std::string> blocked;
    if (row.parkedDirs) {
      blocked.push_back("nimbrel-agent.old");
      // Covers the names for now to now + 19. The update must finish within 10 s, so whichever
      // second it picks is taken. The folder "keep" inside makes each one non-empty, so that it
      // cannot simply be removed.
      for (int64_t t = now; t < now + 20; ++t) blocked.push_back("nimbrel-agent.old-" + std::to_string(t));
      for (const auto& name : blocked) ASSERT_TRUE(isOk(platform::makeDirs(folder.file(name) + "/keep")));
    }
    bool started = false;
    const auto begun = std::chrono::steady_clock::now();
    UpdateResult result = selfUpdate(config, [&] { started = true; });
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
    EXPECT_FALSE(result.handedOver.has_value());
    // The callback belongs to a successful start of the new build; it must not run even in the row
    // where that start was tried and failed.
    EXPECT_FALSE(started);
    std::string expected = filled(row.error, program, downloadAddress(config.server, "nimbrel-agent-linux-amd64"));
    if (row.parkedDirs) {
      // The second the update parked in is the one it names.
      const std::string message = result.status.message();
      const auto at = message.find(".old-");
      ASSERT_NE(at, std::string::npos) << message;
      // Skips the five characters of ".old-" and takes as many digits as the current time has.
      const std::string second = message.substr(at + 5, std::to_string(now).size());
      // The name must carry a time from this run, not an earlier one.
      EXPECT_GE(std::stoll(second), now);
      expected.replace(expected.find("{NOW}"), 5, second);
    }
    EXPECT_EQ(result.status.message(), expected);
    EXPECT_EQ(runVersion(program), "1.0.1 (build 77)\n");
    // The inner folder goes first, because rmdir removes only empty folders. This has to happen
    // before the folder is listed below.
    for (const auto& name : blocked) {
      ASSERT_EQ(::rmdir(folder.file(name + "/keep").c_str()), 0);
      ASSERT_EQ(::rmdir(folder.file(name).c_str()), 0);
    }
    // Neither a downloaded .new file nor a parked .old file may be left over, whichever step
    // failed.
    EXPECT_EQ(entries(), std::vector<std::string>{"nimbrel-agent"});
  }
}

TEST_F(SelfUpdate, AnOfferNotNewerIsLeftAloneUnchecked) {
  for (int build : {77, 76}) {
    // The signature and the file name are both bad, yet no error is expected: the build number is
    // compared first, and an offer that is not newer is looked at no further.
    offer({{"build", build}, {"bad_sig", true}, {"file", "../bad"}});
    UpdateResult result = selfUpdate(config);
    EXPECT_TRUE(result.status.ok()) << result.status.message();
    EXPECT_EQ(result.text, "already on the newest build (77)");
  }
  // The console counted no download at all.
  EXPECT_EQ(lab.admin("GET", "/admin/update")["downloads"], Json::object());
}

TEST_F(SelfUpdate, ASwitchHandsOverAndTakesTheNewBuildsExitStatus) {
  // A new build that prints the right line and then fails still passes its test run.
  for (int status : {0, 3}) {
    SCOPED_TRACE(status);
    // The pass before left the new build under this path, so the old one is put back.
    ASSERT_TRUE(isOk(platform::writeFile(program, kOld, 0755)));
    publish(script("echo '1.0.1 (build 78)'; exit " + std::to_string(status)));
    offer({});
    bool started = false;
    UpdateResult result = selfUpdate(config, [&] { started = true; });
    EXPECT_TRUE(started);
    ASSERT_TRUE(result.handedOver.has_value()) << result.status.message();
    // The exit status of the new build is handed on as it is: 3 stays 3 and is not taken for a
    // failed update.
    EXPECT_EQ(*result.handedOver, status);
    EXPECT_EQ(runVersion(program), "1.0.1 (build 78)\n");
    // After a switch the old program stays beside the new one under .old until sweepOld() deletes
    // it.
    EXPECT_EQ(runVersion(program + ".old"), "1.0.1 (build 77)\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"nimbrel-agent", "nimbrel-agent.old"}));
    sweepOld();
    EXPECT_EQ(entries(), std::vector<std::string>{"nimbrel-agent"});
  }
}

TEST_F(SelfUpdate, ABodyOfExactlyTheLimitPassesAndOneByteMoreCannot) {
  // The shell stops at "exit"; the rest is one comment line up to the limit.
  std::string body = script("echo '1.0.1 (build 78)'; exit 0") + "#";
  // Fills the file with '#' up to exactly the limit. The text before it ends in a newline, so the
  // filling is one comment line, and the shell has left at "exit 0" before reaching it.
  body.resize(kDownloadLimitBytes, '#');
  const std::string served = folder.file("served");
  ASSERT_TRUE(isOk(platform::writeFile(served, body)));
  lab.admin("POST", "/admin/downloads", {{"name", "nimbrel-agent-linux-amd64"}, {"path", served}});
  offer({});
  UpdateResult result = selfUpdate(config);
  EXPECT_TRUE(result.handedOver.has_value()) << result.status.message();

  // The first update replaced the program, so the old one has to be back before the refusal can be
  // checked.
  ASSERT_TRUE(isOk(platform::writeFile(program, kOld, 0755)));
  body.push_back('#');
  ASSERT_TRUE(isOk(platform::writeFile(served, body)));
  offer({});
  result = selfUpdate(config);
  // Going over the limit has no message of its own: it shows as a checksum that does not match.
  EXPECT_EQ(result.status.message(), "downloaded file does not match the signed checksum; refused");
  EXPECT_EQ(runVersion(program), "1.0.1 (build 77)\n");
}

TEST_F(SelfUpdate, TheWholeDownloadHasOneDeadline) {
  setDownloadTimeLimitForTesting(milliseconds(1500));
  publish(kNew);
  // Data keeps arriving every 200 ms, so a limit on silence alone would not end this download;
  // only one on the total time does.
  lab.admin("POST", "/admin/download-faults",
            {{"name", "nimbrel-agent-linux-amd64"}, {"mode", "drip"}, {"interval_ms", 200}});
  offer({});
  const auto begun = std::chrono::steady_clock::now();
  UpdateResult result = selfUpdate(config);
  // Reset before the checks, so the short limit is gone whatever they find.
  setDownloadTimeLimitForTesting(milliseconds(0));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4));
  EXPECT_EQ(result.status.message(),
            "GET " + downloadAddress(config.server, "nimbrel-agent-linux-amd64") + ": timed out after 1500 ms");
  // What had arrived by the deadline is not left in the folder.
  EXPECT_EQ(entries(), std::vector<std::string>{"nimbrel-agent"});
}

}  // namespace
}  // namespace nimbrel::e2e
