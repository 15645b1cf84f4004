// The agent update: the signed offer ("/api/v1/agent/update"), the published program files
// ("/downloads/NAME") and the admin controls for both, with download faults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "console_state.h"

namespace lab {

/// An offer of a published program, as the admin sets it.
struct ProgramOffer {
  std::string version = "1.0.1";
  std::int64_t build = 0;
  std::string file;
  std::optional<std::string> sha256;  // else the digest of the published file
  std::string arch = "amd64";
  bool bad_sig = false;  // sign another build number
};

/// Registers the routes; call before install_agent_routes so "/downloads/" is served here.
void install_update_routes(httplib::Server& server, Console& console);

/// The checks of every signed agent route: a known device and a fresh request signature.
/// Answers 401 and returns false otherwise.
bool signed_by_device(Console& console, const httplib::Request& req, httplib::Response& res);

/// Reads an admin body `{"build","file","version"?,"sha256"?,"arch"?,"bad_sig"?}`; answers 400
/// and returns false when it is not one.
bool read_program_offer(const httplib::Request& req, httplib::Response& res, ProgramOffer& offer);

/// The offer as the agent gets it, `{"build","file","sha256","sig","version"}`, signed with the
/// server key over "<kind>|windows/<arch>|<version>|<build>|<sha256>" (kind "agent-update" or
/// "agent-tray"). Without a digest in the offer, that of the published file now.
nlohmann::json signed_program_offer(Console& console, const std::string& kind, const ProgramOffer& offer);

}  // namespace lab
