/*
 * Checks how isolation is planned, without running a firewall tool. A canned resolver feeds
 * serverIPs, which takes the host from the configured address and splits the answers into IPv4 and
 * IPv6. The dry-run tests then follow those addresses into the text of the commands isolate would
 * issue, and confirm that it refuses when no usable address is left. A last table covers the host
 * and port that serverProbeAddress derives from a server address.
 */
#include "protection/isolation.h"

#include <gtest/gtest.h>

#include "protection/isolation_check.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

using Texts = std::vector<std::string>;

// Builds a resolver that gives the same answer for any host. The list is copied into it, but
// `asked` and `calls` are kept as pointers, so they must outlive the resolver. A null pointer
// switches that recording off.
Resolver answering(Texts addresses, std::string* asked = nullptr, int* calls = nullptr) {
  return [=](const std::string& host) {
    if (asked) *asked = host;
    if (calls) ++*calls;
    return addresses;
  };
}

TEST(ServerIPs, SortsByFamilyInResolverOrder) {
  struct Case {
    const char* what;
    std::string server;
    Texts resolved;
    std::string asked;
    Texts v4, v6;
  };
  // The resolver must be asked for the bare host, without scheme, port, path or brackets. In the
  // first case a mapped address keeps its "::ffff:" spelling within the IPv4 list, while the
  // address with a zone, the host name and the empty text are dropped.
  const Case cases[] = {
      {"mixed, mapped IPv4 counts as IPv4, junk dropped",
       "https://console.example:8443/x",
       {"192.0.2.10", "2001:db8::1", "192.0.2.11", "::ffff:192.0.2.12", "fe80::1%eth0", "console.example", ""},
       "console.example",
       {"192.0.2.10", "192.0.2.11", "::ffff:192.0.2.12"},
       {"2001:db8::1"}},
      {"IPv6 only",
       "https://[2001:db8::5]:443",
       {"2001:db8::5", "2001:db8::6"},
       "2001:db8::5",
       {},
       {"2001:db8::5", "2001:db8::6"}},
      {"nothing resolved", "https://console.example", {}, "console.example", {}, {}},
  };
  for (const auto& c : cases) {
    Config config;
    config.server = c.server;
    std::string asked;
    ServerAddresses a = serverIPs(config, answering(c.resolved, &asked));
    EXPECT_EQ(asked, c.asked) << c.what;
    EXPECT_EQ(a.v4, c.v4) << c.what;
    EXPECT_EQ(a.v6, c.v6) << c.what;
  }
}

// The space makes the address unparsable. The resolver would have answered, so the zero call count
// shows that it was never asked.
TEST(ServerIPs, UnparsableAddressGivesNothingWithoutLookup) {
  Config config;
  config.server = "http://bad host";
  int calls = 0;
  ServerAddresses a = serverIPs(config, answering({"192.0.2.1"}, nullptr, &calls));
  EXPECT_TRUE(a.v4.empty() && a.v6.empty());
  EXPECT_EQ(calls, 0);
}

TEST(ServerIPs, LiteralAddressesNeedNoNameService) {
  Config config;
  config.server = "http://127.0.0.1:1";
  // No resolver is passed, so the default one is used. Literal addresses keep this test
  // independent of the network.
  EXPECT_EQ(serverIPs(config).v4, Texts{"127.0.0.1"});
  config.server = "http://[::1]:1";
  ServerAddresses a = serverIPs(config);
  EXPECT_TRUE(a.v4.empty());
  EXPECT_EQ(a.v6, Texts{"::1"});
}

class IsolateDryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this mode isolate adds the planned commands to its message, which lets the tests read
    // them there. The isolated flag still changes as in a real run.
    sandbox.env.set("NIMBREL_DRYRUN", "1");
    config.server = "https://console.example";
  }
  testing::AgentSandbox sandbox;
  Config config;
};

// The commands are joined with spaces for display, so the rule name stands here without quotes.
const char kDelete[] = "netsh advfirewall firewall delete rule name=Nimbrel Isolation";

TEST_F(IsolateDryRun, IsolatePlansSixCommands) {
  struct Case {
    const char* what;
    Texts resolved;
    std::string remote;
  };
  // In the first case the resolver names the IPv6 address first, yet the rule lists IPv4 first.
  // All addresses share one remoteip argument, separated by commas.
  const Case cases[] = {
      {"IPv4 first, then IPv6", {"2001:db8::1", "192.0.2.10", "192.0.2.11"}, "192.0.2.10,192.0.2.11,2001:db8::1"},
      {"IPv6 only", {"2001:db8::1", "2001:db8::2"}, "2001:db8::1,2001:db8::2"},
      {"one IPv4", {"192.0.2.10"}, "192.0.2.10"},
  };
  for (const auto& c : cases) {
    config.isolated = false;
    IsolateResult r = isolate(config, Isolation::On, answering(c.resolved));
    ASSERT_TRUE(r.status.ok()) << c.what;
    EXPECT_EQ(r.message,
              std::string("device isolated; it can reach only the Nimbrel server and DNS [dry run: ") + kDelete +
                  " ; netsh advfirewall firewall add rule name=Nimbrel Isolation dir=out action=allow remoteip=" +
                  c.remote +
                  " ; netsh advfirewall firewall add rule name=Nimbrel Isolation dir=out action=allow protocol=UDP "
                  "remoteport=53 ; netsh advfirewall firewall add rule name=Nimbrel Isolation dir=out action=allow "
                  "protocol=TCP remoteport=53 ; netsh advfirewall set allprofiles state on ; netsh advfirewall set "
                  "allprofiles firewallpolicy blockinbound,blockoutbound]")
        << c.what;
    EXPECT_TRUE(config.isolated) << c.what;
  }
}

// Release must work even when the server's name cannot be resolved. The resolver would return
// nothing, and the count of 0 shows it was not consulted.
TEST_F(IsolateDryRun, ReleasePlansTwoCommandsAndNeedsNoLookup) {
  config.isolated = true;
  int lookups = 0;
  IsolateResult r = isolate(config, Isolation::Off, answering({}, nullptr, &lookups));
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.message, std::string("device released; normal network access restored [dry run: ") + kDelete +
                           " ; netsh advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound]");
  EXPECT_FALSE(config.isolated);
  EXPECT_EQ(lookups, 0);
}

TEST_F(IsolateDryRun, UnresolvableServerRefusesToIsolate) {
  // Two ways to end up without an address: the first server is looked up but the answer is no IP
  // address, the second cannot be parsed at all. Both give the same refusal.
  for (const char* server : {"https://console.example", "http://bad host"}) {
    config.server = server;
    IsolateResult r = isolate(config, Isolation::On, answering({"not-an-address"}));
    ASSERT_FALSE(r.status.ok()) << server;
    EXPECT_EQ(r.status.message(),
              "cannot resolve the Nimbrel server address; refusing to isolate (the device could not be released)");
    EXPECT_EQ(r.message, "");
    EXPECT_FALSE(config.isolated);
  }
}

TEST(ServerProbeAddress, Cases) {
  // A missing port comes from the scheme, 443 for https and 80 for http, whatever the scheme's
  // letter case. The host keeps its case, the path is cut off and IPv6 keeps its brackets. An
  // unparsable address gives ":443", whose empty host can never be connected to.
  const std::pair<const char*, const char*> cases[] = {
      {"https://console.example", "console.example:443"}, {"http://console.example/", "console.example:80"},
      {"HTTP://Console.Example", "Console.Example:80"},   {"https://console.example:8443/api", "console.example:8443"},
      {"http://127.0.0.1:8080", "127.0.0.1:8080"},        {"http://[::1]:8080", "[::1]:8080"},
      {"https://[2001:db8::1]", "[2001:db8::1]:443"},     {"http://bad host", ":443"},
  };
  for (const auto& [server, expected] : cases) EXPECT_EQ(serverProbeAddress(server), expected) << server;
}

}  // namespace
}  // namespace nimbrel
