#pragma once
// The netsh argument vectors of an isolation and a release, as the tests expect them.
#include <string>
#include <vector>

namespace nimbrel::testing {

using Argv = std::vector<std::string>;
using Calls = std::vector<Argv>;

inline const Argv kDeleteArgs = {"advfirewall", "firewall", "delete", "rule", "name=Nimbrel Isolation"};
inline const Argv kReleasePolicyArgs = {"advfirewall", "set", "allprofiles", "firewallpolicy",
                                        "blockinbound,allowoutbound"};

/// The six commands of an isolation that allows `remote`.
inline Calls isolationCalls(const std::string& remote) {
  return {kDeleteArgs,
          {"advfirewall", "firewall", "add", "rule", "name=Nimbrel Isolation", "dir=out", "action=allow",
           "remoteip=" + remote},
          {"advfirewall", "firewall", "add", "rule", "name=Nimbrel Isolation", "dir=out", "action=allow",
           "protocol=UDP", "remoteport=53"},
          {"advfirewall", "firewall", "add", "rule", "name=Nimbrel Isolation", "dir=out", "action=allow",
           "protocol=TCP", "remoteport=53"},
          {"advfirewall", "set", "allprofiles", "state", "on"},
          {"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound,blockoutbound"}};
}

/// An isolation that allows `remote`, then the release.
inline Calls isolationThenRelease(const std::string& remote) {
  Calls calls = isolationCalls(remote);
  calls.push_back(kDeleteArgs);
  calls.push_back(kReleasePolicyArgs);
  return calls;
}

}  // namespace nimbrel::testing
