#pragma once
// Notes for the console about tampering with the agent, delivered by the next heartbeat.
#include <string>

namespace nimbrel {

/// Appends a line "<UTC time> <note>" to tamper.txt in the data folder; best effort.
void tamperNote(const std::string& note);

}  // namespace nimbrel
