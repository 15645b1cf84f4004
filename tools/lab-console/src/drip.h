// The drip fault: an answer written onto the connection by hand, one byte at a time, so that
// a client whose time-outs count per packet never sees a quiet line.
#pragma once

#include <chrono>
#include <string>

#include <httplib.h>

#include "console_state.h"

namespace lab {

/// Writes `answer` (a whole HTTP answer) on the connection of `req`: the bytes before `from`
/// at once, then one byte per `interval`. The connection is shut afterwards so that nothing
/// else is written on it. False when the client left, the console is stopping, or the
/// connection could not be found.
bool drip_answer(Console& console, const httplib::Request& req, const std::string& answer, std::size_t from,
                 std::chrono::milliseconds interval);

}  // namespace lab
