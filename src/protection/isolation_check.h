#pragma once
// The isolate-test command: isolates the computer for a few seconds, checks that only the
// server stays reachable, releases it and checks that the network is back.
#include <chrono>
#include <string>
#include <vector>

#include "base/status.h"
#include "foundation/output.h"

namespace nimbrel {

/// What the test probes and how long it waits; the defaults are the product's. Tests point
/// the probes at loopback and shorten the waits.
struct IsolationCheckSettings {
  /// Tried in order; the first that answers shows the internet is reachable.
  std::vector<std::string> internetProbes{"1.1.1.1:443", "8.8.8.8:443", "9.9.9.9:443"};
  /// The pause after isolating and after releasing, for the firewall to settle.
  std::chrono::milliseconds settle{2000};
  /// The limit of one connection attempt.
  std::chrono::milliseconds connectLimit{4000};
  /// Catch Ctrl+C and termination: release, then end the process with exit code 130.
  bool watchSignals = true;
};

/// "host:port" for probing the server address: the URL's port, else 443 (80 for http);
/// an IPv6 host in brackets.
std::string serverProbeAddress(const std::string& server);

/// Runs the test on the enrolled device: the report goes to `io.out`, release failures to
/// `io.err`. A timer of `seconds` releases the computer and ends the process with exit code 3
/// should the test overrun; both streams are flushed first, from the timer's or the signal
/// watch's thread (the process's streams take writes from several threads). Does not save the
/// state file.
Status cmdIsolationCheck(const Output& io, int seconds);
Status cmdIsolationCheck(const Output& io, int seconds, const IsolationCheckSettings& settings);

}  // namespace nimbrel
