/*
 * Posts one command's outcome and returns the delivery status; a failure is logged first, so
 * callers may ignore it.
 */
#include "checkin/command_result.h"

#include "foundation/api_client.h"
#include "foundation/json.h"
#include "foundation/log.h"

namespace nimbrel {

Status reportCommandResult(const Config& config, const std::string& id, const std::string& type, bool ok,
                           const std::string& result, const platform::StopRequested& stop) {
  Json body = Json::object();
  body["id"] = id;
  body["ok"] = ok;
  body["result"] = result;
  CallResult sent = call(config, "POST", "/agent/command-result", body, nullptr, false, stop);
  // Stopped is not ok either, so a result cut off by the agent's stop is logged too.
  if (!sent.status.ok()) logLine("result of command " + id + " (" + type + ") not delivered: " + sent.status.message());
  return sent.status;
}

}  // namespace nimbrel
