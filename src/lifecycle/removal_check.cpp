/*
 * Turns the console's reply into a yes or no for removalAllowed, which parses it first and then
 * checks answer, time and signature.
 */
#include "lifecycle/removal_check.h"

#include "foundation/api_client.h"

namespace nimbrel {

Result<RemoveCheckReply> removeCheckReplyFromJson(const Json& json) {
  RemoveCheckReply reply;
  if (!json.is_object()) return Error("json: the answer is not an object");
  JsonFields fields(json);
  fields.boolean("ok", reply.ok).integer("ts", reply.ts).text("sig", reply.sig);
  // The reply travels with the parse status, so callers must check that status before using the
  // fields.
  return {std::move(reply), fields.error()};
}

std::string removalConfirmationText(const std::string& deviceId, int64_t ts) {
  return "remove-ok|" + deviceId + "|" + std::to_string(ts);
}

// Both window ends count: with now = 10000, a ts from 9400 to 10600 passes.
bool removalConfirmed(const Config& config, const RemoveCheckReply& reply, int64_t now) {
  if (!reply.ok) return false;
  // Compared this way round so that no server value can overflow a subtraction.
  if (reply.ts < now - kRemovalAnswerWindowSeconds || reply.ts > now + kRemovalAnswerWindowSeconds) return false;
  return verify(config, removalConfirmationText(config.deviceId, reply.ts), reply.sig);
}

}  // namespace nimbrel
