/*
 * Checks how a blocklist ends up in the hosts file, from choosing domains to the bytes on disk.
 * The first tests turn domain lists into entry lines, the next merges such entries into existing
 * hosts text purely in memory, and the fixture tests run the whole path through a sandboxed file
 * and a config. Expected texts are written with LF and converted when a case needs CR LF, so one
 * section text serves both forms. Comparisons are on exact bytes, because line ends and empty
 * lines are part of what is promised.
 */
#include "protection/hosts_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/path_text.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

using Lines = std::vector<std::string>;

// Returning std::string lets the case tables join the markers to literals with +.
std::string B() { return kBlockBeginMarker; }
std::string E() { return kBlockEndMarker; }

// Ends each line with a line feed, the last one too, as entryLines does; no lines give an empty
// string.
std::string joinedLines(const Lines& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The section for one domain, "ads.example", in LF form.
std::string adsSection() { return B() + "\n0.0.0.0 ads.example\n0.0.0.0 www.ads.example\n" + E() + "\n"; }

// Expects text with LF only: a CR LF already present would come out as CR CR LF.
std::string toCrlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Each case passes its server through serverHostName first, so the table covers host parsing as
// well as the filtering of domains.
TEST(BlockEntries, Selection) {
  // One character over the 63 that DNS allows in a label.
  const std::string label64(64, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> domains;
    std::string server;
    Lines lines;
    size_t taken;
  };
  const Case cases[] = {
      {"mixed case with a trailing blank", {"Example.COM "}, "", {"0.0.0.0 example.com", "0.0.0.0 www.example.com"}, 1},
      {"www prefix gives one line", {"www.example.com"}, "", {"0.0.0.0 www.example.com"}, 1},
      {"a domain and its www form: the www line twice",
       {"example.com", "www.example.com"},
       "",
       {"0.0.0.0 example.com", "0.0.0.0 www.example.com", "0.0.0.0 www.example.com"},
       2},
      {"left out: localhost, server, single label, underscore, 64-character label, empty",
       {"localhost", "console.example", "intranet", "bad_name.example", label64 + ".example", "", " \t "},
       "https://console.example",
       {},
       0},
      {"server host compared without port, in lower case",
       {"console.example", "other.example"},
       "https://Console.Example:8443/api",
       {"0.0.0.0 other.example", "0.0.0.0 www.other.example"},
       1},
      {"server given as a bare name does not parse to a host",
       {"console.example"},
       "console.example",
       {"0.0.0.0 console.example", "0.0.0.0 www.console.example"},
       1},
      {"duplicates after trimming and lower-casing",
       {"a.example", " A.EXAMPLE", "a.example\t\r\n"},
       "",
       {"0.0.0.0 a.example", "0.0.0.0 www.a.example"},
       1},
      {"list order kept",
       {"b.example", "a.example"},
       "",
       {"0.0.0.0 b.example", "0.0.0.0 www.b.example", "0.0.0.0 a.example", "0.0.0.0 www.a.example"},
       2},
      {"Unicode white space trimmed",
       {"\xC2\xA0tab.example\xE3\x80\x80"},
       "",
       {"0.0.0.0 tab.example", "0.0.0.0 www.tab.example"},
       1},
      {"Kelvin sign lower-cases to k",
       {"\xE2\x84\xAA"
        "elvin.example"},
       "",
       {"0.0.0.0 kelvin.example", "0.0.0.0 www.kelvin.example"},
       1},
      {"other non-ASCII never matches",
       {"caf\xC3\xA9.example",
        "\xC3\x89"
        "x.example"},
       "",
       {},
       0},
      {"blank inside a name", {"ads .example"}, "", {}, 0},
  };
  for (const auto& c : cases) {
    BlockEntries e = buildBlockEntries(c.domains, serverHostName(c.server));
    // Compares the whole text, so the order of the lines counts too.
    EXPECT_EQ(entryLines(e), joinedLines(c.lines)) << c.what;
    EXPECT_EQ(e.lineCount, c.lines.size()) << c.what;
    EXPECT_EQ(e.domainCount(), c.taken) << c.what;
  }
}

std::vector<std::string> numbered(const std::string& prefix, size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i) + ".example");
  return out;
}

// The limit is tested before a domain is taken, not after, so the total can pass 100000. A domain
// is still taken at exactly 100000 lines and brings both its lines, giving 100002; from then on
// nothing is taken.
TEST(BlockEntries, LineLimitEdge) {
  struct Case {
    const char* what;
    std::vector<std::string> domains;
    size_t lines;
    size_t taken;
  };
  // 50000 domains fill exactly 100000 lines. The two invalid names and the repeated d0.example
  // must not use up the last place: last.example still gets in (100002 lines, 50001 domains) and
  // after.example does not.
  auto plusInvalid = numbered("d", 50000);
  plusInvalid.insert(plusInvalid.end(), {"bad_one.example", "single", "d0.example"});
  plusInvalid.push_back("last.example");
  plusInvalid.push_back("after.example");
  // One line each gives an odd total just under the limit: at 99999 lines edge.example adds two,
  // making 100001 lines from 100000 domains, and late.example is left out.
  auto wwwThenPlain = numbered("www.w", 99999);
  wwwThenPlain.push_back("edge.example");
  wwwThenPlain.push_back("late.example");
  const Case cases[] = {
      {"49999 domains: below the limit", numbered("d", 49999), 99998, 49999},
      {"50000 domains: exactly the limit", numbered("d", 50000), 100000, 50000},
      {"one more is still taken at the limit, both lines", numbered("d", 50001), 100002, 50001},
      {"later ones are skipped", numbered("d", 50010), 100002, 50001},
      {"invalid and duplicate entries do not count", plusInvalid, 100002, 50001},
      {"www domains one line each", numbered("www.w", 100003), 100001, 100001},
      {"taken at 99999 lines, both lines, then nothing", wwwThenPlain, 100001, 100000},
  };
  for (const auto& c : cases) {
    BlockEntries e = buildBlockEntries(c.domains, "");
    EXPECT_EQ(e.lineCount, c.lines) << c.what;
    EXPECT_EQ(e.domainCount(), c.taken) << c.what;
    const std::string lines = entryLines(e);
    // Counts the line feeds in the text itself, so that lineCount cannot drift from what would be
    // written.
    EXPECT_EQ(static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')), c.lines) << c.what;
  }
}

TEST(HostsText, Rewrite) {
  const std::vector<std::string> adsList = {"ads.example"};
  const BlockEntries ads = buildBlockEntries(adsList, "");
  const BlockEntries none;
  const std::string windowsHosts =
      "# Copyright (c) 1993-2009 Microsoft Corp.\n#\n# This is a sample HOSTS file used by Microsoft TCP/IP for "
      "Windows.\n"
      "#\n#      102.54.94.97     rhino.acme.com          # source server\n\n# localhost name resolution is handled "
      "within DNS "
      "itself.\n#\t127.0.0.1       localhost\n#\t::1             localhost\n";
  // `entries` is a reference, so `ads` and `none` have to outlive the table.
  struct Case {
    const char* what;
    std::string current;
    const BlockEntries& entries;
    std::string expected;
  };
  // The cut runs from the begin marker through the end marker, even inside a line: in "x", begin,
  // "y", end, " z" the "y" goes, and "x" and " z" become separate lines. Where several begin
  // markers stand, the last one counts. Otherwise a stray begin marker would pair with the end
  // marker of the section appended after it, and the next run would cut out the text between them.
  const Case cases[] = {
      {"LF file kept LF", windowsHosts, ads, windowsHosts + adsSection()},
      {"CR LF file kept CR LF throughout", toCrlf(windowsHosts), ads, toCrlf(windowsHosts + adsSection())},
      {"one CR LF anywhere makes the whole file CR LF", "a\r\nb\nc", ads, toCrlf("a\nb\nc\n" + adsSection())},
      {"a lone CR is content, not a line end", "a\rb\n", ads, "a\rb\n" + adsSection()},
      {"empty file", "", ads, "\n" + adsSection()},
      {"empty file, empty list: one line feed", "", none, "\n"},
      {"trailing empty lines cut to one line end", "a\n\n\n\n", ads, "a\n" + adsSection()},
      {"missing last line end added", "a", ads, "a\n" + adsSection()},
      {"old section in the middle replaced, empty lines around it gone",
       "a\n\n\n" + B() + "\n0.0.0.0 old.example\n" + E() + "\n\n\nb\n", ads, "a\nb\n" + adsSection()},
      {"old section at the end replaced", "a\n\n" + B() + "\n0.0.0.0 old.example\n" + E() + "\n\n", ads,
       "a\n" + adsSection()},
      {"CR LF section replaced", toCrlf("a\n\n" + B() + "\nold\n" + E() + "\n\nb\n"), ads,
       toCrlf("a\nb\n" + adsSection())},
      {"empty list removes the section", "a\n\n" + B() + "\n0.0.0.0 old.example\n" + E() + "\n", none, "a\n"},
      {"empty list on a file of only a section", B() + "\nx\n" + E() + "\n", none, "\n"},
      {"unchanged section stays byte for byte", "a\n" + adsSection(), ads, "a\n" + adsSection()},
      {"end marker before begin marker: text kept, section appended", "a\n" + E() + "\nb\n" + B() + "\nc\n", ads,
       "a\n" + E() + "\nb\n" + B() + "\nc\n" + adsSection()},
      {"begin marker without end marker: kept, section appended", "a\n" + B() + "\nc\n", ads,
       "a\n" + B() + "\nc\n" + adsSection()},
      {"markers found inside lines too", "x" + B() + "y\n" + E() + " z\n", ads, "x\n z\n" + adsSection()},
      {"two sections: the last one, ours, is replaced", "a\n" + B() + "\n1\n" + E() + "\n" + B() + "\n2\n" + E() + "\n",
       ads, "a\n" + B() + "\n1\n" + E() + "\n" + adsSection()},
  };
  for (const auto& c : cases) {
    const std::string once = rewriteHostsText(c.current, c.entries);
    EXPECT_EQ(once, c.expected) << c.what;
    // Applying the same list again changes nothing: stray markers never make the file grow.
    EXPECT_EQ(rewriteHostsText(once, c.entries), once) << c.what;
  }
}

class ApplyHosts : public ::testing::Test {
 protected:
  // A failed read is recorded but does not stop the test, since a fatal assertion cannot be used
  // in a function that returns a value.
  std::string read() {
    auto r = platform::readFile(sandbox.hostsPath());
    EXPECT_TRUE(r.ok());
    return r.value;
  }
  // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
  void write(const std::string& text) { ASSERT_TRUE(isOk(platform::writeFile(sandbox.hostsPath(), text))); }

  testing::AgentSandbox sandbox;
  // applyHosts stores the number of blocked domains here, so tests preset a value that the call
  // would not produce by itself.
  Config config;
};

// The server's own host and localhost are dropped, which leaves one domain. The count is 1
// although the section holds two entry lines.
TEST_F(ApplyHosts, MissingFileIsCreatedWithLineFeeds) {
  config.server = "https://console.example";
  ASSERT_TRUE(isOk(applyHosts(config, {"Ads.Example ", "console.example", "localhost"})));
  EXPECT_EQ(read(), "\n" + adsSection());
  EXPECT_EQ(config.blockedDomains, 1);
}

TEST_F(ApplyHosts, EmptyListOnMissingFileLeavesOneLineFeed) {
  config.blockedDomains = 9;
  ASSERT_TRUE(isOk(applyHosts(config, {})));
  EXPECT_EQ(read(), "\n");
  EXPECT_EQ(config.blockedDomains, 0);
}

// The starting file uses CR LF, so this also shows that the comparison with the old content works
// on text in the file's own line ends.
TEST_F(ApplyHosts, SecondApplyOfTheSameListDoesNotWrite) {
  write("127.0.0.1 localhost\r\n");
  ASSERT_TRUE(isOk(applyHosts(config, {"ads.example"})));
  const std::string first = read();
  EXPECT_EQ(first, toCrlf("127.0.0.1 localhost\n" + adsSection()));
  // A rewrite would give the file a fresh modification time.
  namespace fs = std::filesystem;
  // Two days back is far enough that a rewrite shows even on a file system with coarse time
  // stamps.
  fs::last_write_time(sandbox.hostsPath(), fs::file_time_type::clock::now() - std::chrono::hours(48));
  const auto past = fs::last_write_time(sandbox.hostsPath());  // as the file system stores it
  // Cleared so that the 1 expected below can only come from the second call.
  config.blockedDomains = 0;
  // Another spelling and a duplicate, yet the same entries after trimming and lower-casing, so the
  // resulting text is identical.
  ASSERT_TRUE(isOk(applyHosts(config, {" ADS.example", "ads.example"})));
  EXPECT_EQ(fs::last_write_time(sandbox.hostsPath()), past);
  EXPECT_EQ(read(), first);
  EXPECT_EQ(config.blockedDomains, 1);  // set even when nothing was written
}

TEST_F(ApplyHosts, ReadErrorIsReturnedAndChangesNothing) {
  // A folder where the file should be cannot be read (and is not "missing").
  ASSERT_TRUE(isOk(platform::makeDirs(sandbox.hostsPath())));
  // The count must keep describing the list that is really in the file, so a failed call may not
  // touch it.
  config.blockedDomains = 7;
  Status err = applyHosts(config, {"ads.example"});
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.message().find(sandbox.hostsPath()), std::string::npos) << err.message();
  EXPECT_EQ(config.blockedDomains, 7);
}

// The parent folder does not exist, so the file merely counts as missing when read and the failure
// comes from the write. The count must therefore be set only after the write has succeeded.
TEST_F(ApplyHosts, WriteErrorIsReturnedAndChangesNothing) {
  sandbox.env.set("NIMBREL_HOSTS", platform::joinPath(sandbox.dir.file("no-such-folder"), "hosts"));
  config.blockedDomains = 7;
  ASSERT_FALSE(applyHosts(config, {"ads.example"}).ok());
  EXPECT_EQ(config.blockedDomains, 7);
}

}  // namespace
}  // namespace nimbrel
