#pragma once
// Interrupt and termination requests (Ctrl+C, Ctrl+Break, SIGTERM; on Windows also console
// close, log-off and shutdown), delivered through a queue of capacity 1 so one pending
// request is never lost and a second one adds nothing.
#include <chrono>

namespace nimbrel::platform {

/// Starts catching the stop requests. Safe to call more than once.
void watchStopSignals();
/// Waits up to `timeout` for a stop request; true when one arrived (and takes it from the queue).
bool waitForStopSignal(std::chrono::nanoseconds timeout);
/// Puts a stop request into the queue as a signal would (for tests and internal shutdown).
void raiseStopSignal();

}  // namespace nimbrel::platform
