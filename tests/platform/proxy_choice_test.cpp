// The proxy an exchange takes from the variables libcurl reads: the Windows build follows the
// same rules, so each case here is also what the Linux build does.
#include <gtest/gtest.h>

#include <map>

#include "platform/proxy_choice.h"

namespace nimbrel::platform {
namespace {

HttpAddress address(const std::string& text) {
  auto parsed = parseHttpAddress(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.value;
}

using Kind = ProxyChoice::Kind;

TEST(ProxyChoice, SetUnsetAndNoProxy) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    std::string target;
    Kind kind;
    std::string proxy;     // hostPort() when Named
    std::string variable;  // the one that decided; empty for System
  };
  const Case cases[] = {
      {"nothing set: the system's settings", {}, "https://console.example/api", Kind::System, "", ""},
      {"https proxy for https",
       {{"HTTPS_PROXY", "http://proxy.corp:3128"}},
       "https://console.example/",
       Kind::Named,
       "proxy.corp:3128",
       "HTTPS_PROXY"},
      {"the lower-case name first",
       {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
       "https://console.example/",
       Kind::Named,
       "a:1",
       "https_proxy"},
      {"an https proxy is not used for http",
       {{"HTTPS_PROXY", "http://proxy:3128"}},
       "http://console.example/",
       Kind::System,
       "",
       ""},
      {"http proxy for http",
       {{"http_proxy", "proxy:8080"}},
       "http://127.0.0.1:8080/",
       Kind::Named,
       "proxy:8080",
       "http_proxy"},
      {"HTTP_PROXY for http",
       {{"HTTP_PROXY", "http://proxy:8080/"}},
       "http://console.example/",
       Kind::Named,
       "proxy:8080",
       "HTTP_PROXY"},
      {"all_proxy when no scheme's own",
       {{"ALL_PROXY", "proxy"}},
       "https://console.example/",
       Kind::Named,
       "proxy:1080",
       "ALL_PROXY"},
      {"the scheme's own before all_proxy",
       {{"all_proxy", "a:1"}, {"https_proxy", "b:2"}},
       "https://console.example/",
       Kind::Named,
       "b:2",
       "https_proxy"},
      {"NO_PROXY names the host",
       {{"HTTPS_PROXY", "proxy:3128"}, {"NO_PROXY", "console.example"}},
       "https://console.example/",
       Kind::Direct,
       "",
       "NO_PROXY"},
      {"NO_PROXY names a parent domain",
       {{"HTTPS_PROXY", "proxy:3128"}, {"NO_PROXY", "intranet, .example"}},
       "https://eu.console.example/",
       Kind::Direct,
       "",
       "NO_PROXY"},
      {"NO_PROXY names another host",
       {{"HTTPS_PROXY", "proxy:3128"}, {"NO_PROXY", "ole.example"}},
       "https://console.example/",
       Kind::Named,
       "proxy:3128",
       "HTTPS_PROXY"},
      {"no_proxy before NO_PROXY",
       {{"HTTPS_PROXY", "proxy:3128"}, {"no_proxy", "other"}, {"NO_PROXY", "*"}},
       "https://console.example/",
       Kind::Named,
       "proxy:3128",
       "HTTPS_PROXY"},
      {"NO_PROXY=* matches everything",
       {{"HTTPS_PROXY", "proxy:3128"}, {"NO_PROXY", "*"}},
       "https://console.example/",
       Kind::Direct,
       "",
       "NO_PROXY"},
      {"NO_PROXY loopback address",
       {{"http_proxy", "proxy:3128"}, {"NO_PROXY", "localhost,127.0.0.1"}},
       "http://127.0.0.1:9000/",
       Kind::Direct,
       "",
       "NO_PROXY"},
      {"NO_PROXY CIDR range",
       {{"http_proxy", "proxy:3128"}, {"NO_PROXY", "10.0.0.0/8"}},
       "http://10.20.30.40/",
       Kind::Direct,
       "",
       "NO_PROXY"},
      {"an address outside the range",
       {{"http_proxy", "proxy:3128"}, {"NO_PROXY", "10.0.0.0/8"}},
       "http://11.0.0.1/",
       Kind::Named,
       "proxy:3128",
       "http_proxy"},
      {"NO_PROXY IPv6 range",
       {{"http_proxy", "proxy:3128"}, {"NO_PROXY", "fd00::/8"}},
       "http://[fd12::1]/",
       Kind::Direct,
       "",
       "NO_PROXY"},
      {"an IPv6 proxy",
       {{"https_proxy", "http://[::1]:3128"}},
       "https://console.example/",
       Kind::Named,
       "[::1]:3128",
       "https_proxy"},
      {"NO_PROXY alone leaves the system's settings for others",
       {{"NO_PROXY", "other.example"}},
       "https://console.example/",
       Kind::System,
       "",
       ""},
  };
  for (const Case& c : cases) {
    auto chosen = chooseProxy(address(c.target), [&](const std::string& name) {
      auto found = c.variables.find(name);
      return found == c.variables.end() ? std::string() : found->second;
    });
    ASSERT_TRUE(chosen.ok()) << c.name << ": " << chosen.error().message();
    EXPECT_EQ(chosen.value.kind, c.kind) << c.name;
    EXPECT_EQ(chosen.value.variable, c.variable) << c.name;
    if (c.kind == Kind::Named) EXPECT_EQ(chosen.value.hostPort(), c.proxy) << c.name;
  }
}

TEST(ProxyChoice, CredentialsAndProxiesWinHttpCannotUse) {
  auto reader = [](std::string value) {
    return [value](const std::string& name) { return name == "HTTPS_PROXY" ? value : std::string(); };
  };
  auto withUser = chooseProxy(address("https://c.example/"), reader("http://svc%40corp:p%3Ass@proxy:3128"));
  ASSERT_TRUE(withUser.ok());
  EXPECT_EQ(withUser.value.user, "svc@corp");
  EXPECT_EQ(withUser.value.password, "p:ss");
  EXPECT_EQ(withUser.value.hostPort(), "proxy:3128");
  // Going around a proxy the administrator named would be worse than failing.
  for (const char* value : {"socks5://proxy:1080", "https://proxy:443", "http://proxy:99999", "http://proxy:x",
                            "http://pro xy:1", "http://a;b:1", "http://[::1:1"}) {
    auto chosen = chooseProxy(address("https://c.example/"), reader(value));
    EXPECT_FALSE(chosen.ok()) << value;
  }
}

TEST(ProxyChoice, NoProxyEntries) {
  struct Case {
    const char* list;
    const char* host;
    bool matches;
  };
  const Case cases[] = {
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {"example.com", "nonexample.com", false},
      {".example.com", "example.com", true},
      {"EXAMPLE.com", "www.example.COM", true},
      {"example.com.", "example.com", true},
      {"a.example, b.example", "b.example", true},
      {"a.example b.example", "b.example", true},
      {"", "example.com", false},
      {"*", "anything", true},
      {"*.example.com", "www.example.com", false},
      {"a,*", "b", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.0/8", "127.9.9.9", true},
      {"192.168.1.0/24", "192.168.2.1", false},
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"fe80::/10", "fe80::1", true},
      {"fe80::/10", "fec0::1", false},
      {"127.0.0.1", "localhost", false},
      {"10.0.0.0/33", "10.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(noProxyMatches(c.list, c.host), c.matches) << c.list << " / " << c.host;
}

}  // namespace
}  // namespace nimbrel::platform
