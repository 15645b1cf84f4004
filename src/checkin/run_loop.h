#pragma once
// The background agent: check in at the interval until told to stop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/status.h"
#include "checkin/checkin_state.h"
#include "checkin/heartbeat.h"
#include "foundation/config.h"
#include "platform/stop_token.h"

namespace nimbrel {

/// The smallest check-in interval in seconds; smaller requests are raised to it.
inline constexpr int64_t kMinimumIntervalSeconds = 15;
inline constexpr uint64_t kLogRotateBytes = 1048576;

/// The wait after a heartbeat: the interval plus a draw from [0, interval/6] (integer
/// nanoseconds). `draw(bound)` returns a uniform value in [0, bound].
std::chrono::nanoseconds checkinDelay(std::chrono::nanoseconds interval, const std::function<uint64_t(uint64_t)>& draw);

/// The keep-alive at once and then every `period`, and the sweep of old files once,
/// `sweepDelay` after the start, both on the calling thread, until `wait` says it was stopped.
/// `wait(limit)` waits up to `limit` and returns true when stopped.
void keepAliveAndSweep(std::chrono::nanoseconds period, std::chrono::nanoseconds sweepDelay,
                       const std::function<void()>& keepAlive, const std::function<void()>& sweep,
                       const std::function<bool(std::chrono::nanoseconds)>& wait);

/// How the check-in loop ended.
enum class RunEnd { Stopped, RemoveAgent, HandedOver };
using HeartbeatFn = std::function<HeartbeatOutcome(Config&, CheckinState&, const platform::StopToken&)>;

/// One heartbeat at once, then one after each wait of checkinDelay(), until `stop` is set
/// (Stopped; a heartbeat in progress is finished first) or a heartbeat says the agent must go
/// (RemoveAgent), or until a new build this process handed over to has ended (HandedOver, its
/// exit status in state.handedOverExit). A restart asked for by a heartbeat is tried here.
/// Waits through the clock.
RunEnd checkInUntilStopped(Config& config, CheckinState& state, std::chrono::nanoseconds interval,
                           const platform::StopToken& stop, const HeartbeatFn& beat);

/// Runs until stopped (by a signal, the stop event or `nimbrel-agent stop`; success), until
/// the console removes the device (success), until the new build it handed over to (update or
/// restart) has ended (success when that ended with 0, else an error), or fails with
/// "not enrolled yet (...)". Every thread it starts has ended when it returns.
Status cmdRun(int64_t intervalSeconds);

/// Renames agent.log to agent.log.old when it is larger than 1 MiB.
void rotateLog(const std::string& logPath);

}  // namespace nimbrel
