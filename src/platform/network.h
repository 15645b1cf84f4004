#pragma once
// Name resolution and TCP reachability, the two network facts isolation needs.
#include <chrono>
#include <string>
#include <vector>

namespace nimbrel::platform {

/// Every address the system resolver gives for `host` (a name or a literal address), as
/// numeric text ("192.0.2.1", "2001:db8::1", "::ffff:192.0.2.1"), in the resolver's order,
/// one entry per address. Empty when the lookup fails. Blocks for as long as the resolver does.
std::vector<std::string> resolveHost(const std::string& host);

enum class IpFamily { None, V4, V6 };
/// The family of a numeric address; an IPv4 address written in IPv4-mapped IPv6 form counts
/// as V4. Names, zone suffixes ("fe80::1%eth0") and anything else give None.
IpFamily ipFamily(const std::string& address);

/// True when a TCP connection to `host` (name or literal, without brackets) and `port` can be
/// opened within `timeout`, trying the resolved addresses in order within that one limit.
/// The connection is closed at once; nothing is sent.
bool tcpConnect(const std::string& host, const std::string& port, std::chrono::milliseconds timeout);

}  // namespace nimbrel::platform
