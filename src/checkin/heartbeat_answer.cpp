/*
 * Decodes the check-in's JSON field by field into a HeartbeatAnswer, with the outcome as a status
 * beside it.
 */
#include "checkin/heartbeat_answer.h"

namespace nimbrel {

Result<HeartbeatAnswer> heartbeatAnswerFromJson(const Json& json) {
  HeartbeatAnswer answer;
  JsonFields fields(json);
  fields.integer("blocklist_version", answer.blocklistVersion)
      .integer("agent_build", answer.agentBuild)
      .text("tenant", answer.tenant);
  Status error = fields.error();
  answer.protect = protectPolicyFromJson(fields.member("protect"));
  if (const Json* list = fields.member("commands")) {
    if (!list->is_array()) return Error("json: field commands is not a list");
    for (const auto& item : *list) {
      Command c;
      JsonFields cf(item);
      cf.text("id", c.id).text("type", c.type).text("payload", c.payload).integer("ts", c.ts).text("sig", c.sig);
      // The first error is kept: a bad top-level field hides later ones in commands.
      if (error.ok()) error = cf.error();
      answer.commands.push_back(std::move(c));
    }
  }
  // On an error the value may be partly filled, so callers must check the status first.
  return {std::move(answer), error};
}

}  // namespace nimbrel
