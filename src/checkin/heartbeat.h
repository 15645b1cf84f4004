#pragma once
// One check-in of the background agent.
#include "checkin/checkin_state.h"
#include "foundation/config.h"
#include "platform/stop_token.h"

namespace nimbrel {

/// What the run loop does after a heartbeat.
enum class HeartbeatOutcome {
  Continue,        ///< wait for the next check-in
  RemoveAgentNow,  ///< the console removed this device (or asked for removal): remove the agent, end with 0
  RestartNow,      ///< the console asked for a restart; the state is saved for it
  HandedOver,      ///< an update started the new build, which has ended: state.handedOverExit
};

/// Reports the device facts, acts on the answer, delivers replies and tamper notes, runs the
/// commands and saves the state when it changed. Never ends the process: what must end it is
/// the outcome. A successful update waits inside for the new build to end. `stop` ends every
/// exchange and every piece of long work at once: commands not run yet are left, and a stopping
/// agent neither updates nor restarts.
HeartbeatOutcome heartbeat(Config& config, CheckinState& state, const platform::StopToken& stop);

}  // namespace nimbrel
