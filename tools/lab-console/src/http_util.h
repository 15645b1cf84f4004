// Small answer helpers shared by the agent and admin routes.
#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace lab {

inline void send_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

inline void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, {{"error", message}});
}

/// Parses a request body as a JSON object; answers 400 and returns false otherwise.
inline bool read_object(const httplib::Request& req, httplib::Response& res, nlohmann::json& out) {
  out = nlohmann::json::parse(req.body, nullptr, false);
  if (req.body.empty()) out = nlohmann::json::object();
  if (out.is_discarded() || !out.is_object()) {
    send_error(res, 400, "body must be a JSON object");
    return false;
  }
  return true;
}

}  // namespace lab
