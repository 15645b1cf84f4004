/*
 * Turns the heartbeat answer's policy object into a ProtectPolicy, starting from the all-off
 * defaults, so a null or non-object input leaves protection off.
 */
#include "protection/protect_policy.h"

namespace nimbrel {

ProtectPolicy protectPolicyFromJson(const Json* object) {
  ProtectPolicy p;
  if (!object || !object->is_object()) return p;
  JsonFields f(*object);
  f.integer("on", p.on)
      .text("hashes", p.hashes)
      .text("daily", p.daily)
      .boolean("start_scan", p.startScan)
      .integer("full_day", p.fullDay);
  if (const Json* days = f.member("days"); days && days->is_array()) {
    for (const auto& d : *days) {
      // Entries that are not integers are dropped.
      if (d.is_number_integer()) p.days.push_back(d.get<int64_t>());
    }
  }
  return p;
}

}  // namespace nimbrel
