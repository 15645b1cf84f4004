/*
 * Isolates the device by switching Windows Firewall to block outbound traffic, with allow rules
 * for the server's addresses and for DNS, and releases it by deleting those rules and restoring
 * the policy. isolate resolves the server first, then clears old rules, runs the netsh commands
 * and, only if they all succeed, updates config.isolated. canReach is the separate connection
 * probe with which a caller can test the result.
 */
#include "protection/isolation.h"

#include "foundation/agent_events.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/url.h"
#include "platform/network.h"

namespace nimbrel {
namespace {

// All the allow rules share this name, so a single delete command removes them together.
const std::string kRuleArgument = std::string("name=") + kIsolationRuleName;

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// Splits "host:port" and "[v6]:port"; false when there is no port.
bool splitHostPort(const std::string& address, std::string& host, std::string& port) {
  if (!address.empty() && address[0] == '[') {
    size_t close = address.find(']');
    // The size check comes before the read behind the bracket. For "[::1]:443", close is 4, the
    // host is "::1" and the port "443".
    if (close == std::string::npos || close + 1 >= address.size() || address[close + 1] != ':') return false;
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
    return true;
  }
  // Searching from the right makes "::1:443" split into "::1" and "443", which the colon test on
  // the host then refuses.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  host = address.substr(0, colon);
  if (host.find(':') != std::string::npos) return false;  // an IPv6 address needs its brackets
  port = address.substr(colon + 1);
  return true;
}

}  // namespace

ServerAddresses serverIPs(const Config& config) { return serverIPs(config, platform::resolveHost); }

ServerAddresses serverIPs(const Config& config, const Resolver& resolve) {
  ServerAddresses out;
  auto url = parseUrl(config.server);
  if (!url.ok()) return out;
  for (const std::string& address : resolve(url.value.hostname)) {
    switch (platform::ipFamily(address)) {
      case platform::IpFamily::V4: out.v4.push_back(address); break;
      case platform::IpFamily::V6: out.v6.push_back(address); break;
      case platform::IpFamily::None: break;
    }
  }
  return out;
}

IsolateResult isolate(Config& config, Isolation want) { return isolate(config, want, platform::resolveHost); }

IsolateResult isolate(Config& config, Isolation want, const Resolver& resolve) {
  const bool on = want == Isolation::On;
  // Kept from before the change, so that an event is reported only when the state really flips.
  const bool wasIsolated = config.isolated;
  std::vector<std::string> remote;
  if (on) {
    // The addresses only matter for the allow rule; a release must not wait for a resolver.
    ServerAddresses addresses = serverIPs(config, resolve);
    // Returning here comes before any netsh command, so the firewall and config stay as they were.
    // One address of either family is enough to go on.
    if (addresses.v4.empty() && addresses.v6.empty()) {
      return {"",
              Error(
                  "cannot resolve the Nimbrel server address; refusing to isolate (the device could not be released)")};
    }
    remote = addresses.v4;
    remote.insert(remote.end(), addresses.v6.begin(), addresses.v6.end());
  }

  // Old rules are deleted in both directions: before isolating, so that repeated calls neither
  // pile up rules nor keep outdated server addresses, and on release, so that no allow rule
  // remains.
  std::vector<std::string> planned;
  // No rule to delete is the normal case, so its failure means nothing.
  sh(planned, OnFailure::Ignore, tools::kNetsh, {"advfirewall", "firewall", "delete", "rule", kRuleArgument},
     kToolTimeLimit)
      .ignore();

  // Later failures do not replace the first one, which is what the caller gets.
  Status firstError;
  auto run = [&](const std::vector<std::string>& args) {
    Status st = sh(planned, OnFailure::Report, tools::kNetsh, args, kToolTimeLimit);
    if (!st.ok() && firstError.ok()) firstError = st;
  };
  if (on) {
    // Every command runs even after a failure, so as much of the isolation as possible holds.
    run({"advfirewall", "firewall", "add", "rule", kRuleArgument, "dir=out", "action=allow",
         "remoteip=" + joined(remote, ",")});
    // Port 53 is open to any remote address, over UDP here and TCP below, so names can still be
    // resolved during isolation.
    run({"advfirewall", "firewall", "add", "rule", kRuleArgument, "dir=out", "action=allow", "protocol=UDP",
         "remoteport=53"});
    run({"advfirewall", "firewall", "add", "rule", kRuleArgument, "dir=out", "action=allow", "protocol=TCP",
         "remoteport=53"});
    // The policy has effect only on profiles whose firewall is on. Release changes just the policy
    // and leaves the profiles on.
    run({"advfirewall", "set", "allprofiles", "state", "on"});
    // Blocking comes last, when the allow rules are already in place, so the server is not cut off
    // in between.
    run({"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound,blockoutbound"});
  } else {
    run({"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound,allowoutbound"});
  }
  // Commands that succeeded are not undone here, so a failed isolation can be partly in force;
  // cmdIsolationCheck therefore releases after such a failure.
  if (!firstError.ok()) return {"", firstError};

  config.isolated = on;
  if (config.isolated != wasIsolated) reportEvent(on ? events::kIsolationOn : events::kIsolationOff);
  std::string message = on ? "device isolated; it can reach only the Nimbrel server and DNS"
                           : "device released; normal network access restored";
  if (dryRun()) message += " [dry run: " + joined(planned, " ; ") + "]";
  return {message, ok()};
}

bool canReach(const std::string& address, std::chrono::milliseconds limit) {
  std::string host, port;
  if (!splitHostPort(address, host, port)) return false;
  return platform::tcpConnect(host, port, limit);
}

}  // namespace nimbrel
