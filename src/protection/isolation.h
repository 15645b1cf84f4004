#pragma once
// Cutting the computer off the network through Windows Firewall, except for the agent's
// server and DNS, and releasing it again.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"
#include "foundation/config.h"

namespace nimbrel {

/// The firewall rule name, passed to netsh as the one argument "name=Nimbrel Isolation".
inline constexpr const char kIsolationRuleName[] = "Nimbrel Isolation";

/// Turns a host name into numeric addresses; platform::resolveHost in the product.
using Resolver = std::function<std::vector<std::string>(const std::string& host)>;

struct ServerAddresses {
  std::vector<std::string> v4;  ///< IPv4, including IPv4-mapped IPv6 text, in resolver order
  std::vector<std::string> v6;
};
/// The addresses of the server's host; both lists empty when the address does not parse or
/// the lookup gives nothing. Texts that are not numeric addresses are dropped.
ServerAddresses serverIPs(const Config& config);
ServerAddresses serverIPs(const Config& config, const Resolver& resolve);

struct [[nodiscard]] IsolateResult {
  std::string message;  ///< empty on failure
  Status status;
};
/// What isolate() is asked to do: cut the device off (all but the server and DNS), or release it.
enum class Isolation { On, Off };

/// Switches isolation on or off with netsh (through the command runner, so dry-run only plans
/// the commands and appends them to the message). On success sets config.isolated to match;
/// on failure leaves it and returns the first failing command's error.
IsolateResult isolate(Config& config, Isolation want);
IsolateResult isolate(Config& config, Isolation want, const Resolver& resolve);

/// True when a TCP connection to `address` ("host:port", "[v6]:port") opens within `limit`
/// (4 seconds by default); the connection is closed at once.
bool canReach(const std::string& address, std::chrono::milliseconds limit = std::chrono::seconds(4));

}  // namespace nimbrel
