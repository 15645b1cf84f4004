// One reading of an address for the transports and the redirect follower.
#include <gtest/gtest.h>

#include "platform/http_address.h"

namespace nimbrel::platform {
namespace {

TEST(HttpAddress, PlainAddressesAndWhatIsRefused) {
  struct Case {
    std::string text;
    std::string normal;  // empty: refused
  };
  // The literal holding \xbc is split in two because a hex escape takes in every hex digit that
  // follows, and would swallow the "c" of "cher".
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"HTTPS://Console.Example/api/v1/x?a=1#frag", "https://console.example/api/v1/x?a=1"},
      {"https://console.example:443/", "https://console.example/"},
      {"http://[::1]:81/p", "http://[::1]:81/p"},
      {"http://h?q", "http://h/?q"},
      {"http://evil\\@127.0.0.1/", ""},  // WinHTTP may take "evil" as the host
      {"http://evil@127.0.0.1/", ""},    // user info
      {"http://a:b@127.0.0.1/", ""},
      {"http://127.0.0.1\\x/", ""},
      {"http://127.0.0.1/a b", ""},
      {"http://127.0.0.1/a\tb", ""},
      {"http://127.0.0.1/\x7f", ""},
      {"http://%31%32%37.0.0.1/", ""},  // escaped host bytes
      {"http://[fe80::1%25eth0]/", ""},
      {"http://b\xc3\xbc"
       "cher.example/",
       ""},
      {"http://127.0.0.1:0/", ""},
      {"http://127.0.0.1:65536/", ""},
      {"http://127.0.0.1:8x/", ""},
      {"http:///path", ""},
      {"ftp://127.0.0.1/", ""},
      {"127.0.0.1:80", ""},
      {"http://[::1/", ""},
  };
  for (const Case& c : cases) {
    auto a = parseHttpAddress(c.text);
    if (c.normal.empty()) {
      EXPECT_FALSE(a.ok()) << c.text;
    } else {
      // A row that fails here ends the whole test, since the value read next has no meaning
      // without a successful parse.
      ASSERT_TRUE(a.ok()) << c.text << ": " << a.status.message();
      EXPECT_EQ(a.value.text(), c.normal) << c.text;
    }
  }
}

TEST(HttpAddress, RedirectTargetsAndOrigins) {
  // Port, path and query are all set so that each kind of reference shows what it keeps: "verify"
  // replaces only the last segment, "update", and drops x=1, while "?y=2" keeps the path and
  // replaces the query.
  const HttpAddress from = parseHttpAddress("https://console.example:8443/api/v1/agent/update?x=1").value;
  const HttpAddress plain = parseHttpAddress("http://console.example/").value;
  // The host is the same, but the scheme differs, and with it the default port (80 against 443),
  // so the origin is another one.
  EXPECT_FALSE(resolveRedirect(plain, "https://console.example/").value.sameOrigin(plain));  // http to https: followed
  struct Case {
    std::string location;
    std::string target;  // empty: refused
    // Read only for targets that resolve; in refused rows the false is a filler.
    bool sameOrigin;
  };
  // An empty location is refused, although as a relative reference it would name the base address
  // itself.
  const Case cases[] = {
      {"/api/v1/agent/verify", "https://console.example:8443/api/v1/agent/verify", true},
      {"verify", "https://console.example:8443/api/v1/agent/verify", true},
      {"?y=2", "https://console.example:8443/api/v1/agent/update?y=2", true},
      {"//console.example:8443/z", "https://console.example:8443/z", true},
      {"https://CONSOLE.example:8443/z", "https://console.example:8443/z", true},
      {"https://console.example/z", "https://console.example/z", false},        // other port
      {"http://console.example:8443/z", "", false},                             // https to http
      {"https://other.example:8443/z", "https://other.example:8443/z", false},  // other host
      {"//evil.example/", "https://evil.example/", false},
      {"https://evil\\@console.example:8443/", "", false},
      {"https://x@console.example:8443/", "", false},
      {"file:///etc/passwd", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    auto to = resolveRedirect(from, c.location);
    if (c.target.empty()) {
      EXPECT_FALSE(to.ok()) << c.location;
      continue;
    }
    ASSERT_TRUE(to.ok()) << c.location;
    EXPECT_EQ(to.value.text(), c.target) << c.location;
    EXPECT_EQ(to.value.sameOrigin(from), c.sameOrigin) << c.location;
  }
}

}  // namespace
}  // namespace nimbrel::platform
