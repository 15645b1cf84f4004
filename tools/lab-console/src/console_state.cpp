/*
 * Implements the state shared by the admin and agent routes, its JSON forms and its state file.
 * The to_json functions serve both the admin answers and save, and load reads the file back
 * through from_json, so the key names on both sides must agree. The look-ups, take_fault and save
 * take no lock themselves; the route handlers call them with console.mu held. The pause functions
 * and request_stop use a mutex of their own, so a waiting request can be woken without console.mu.
 */
#include "console_state.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace lab {

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The protect value of a new device; set_answer returns to it on null and from_json uses it when
// the file has none.
json default_protect() {
  return {{"on", 0}, {"hashes", ""}, {"daily", ""}, {"start_scan", false}, {"days", json::array()}, {"full_day", 0}};
}

// Holds the command before signing; from_json reads the same six keys to rebuild the queue.
static json to_json(const QueuedCommand& q) {
  return {{"id", q.id},       {"type", q.type},     {"payload", q.payload},
          {"forge", q.forge}, {"target", q.target}, {"age", q.age}};
}

// Unset becomes null and not 0, because 0 is a possible override.
static json optional_json(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

// Full record for the admin interface and the state file, token included. faulted,
// blocklist_fetches and the two heartbeat histories are written out, but from_json does not read
// them back.
json to_json(const Device& d) {
  json queue = json::array();
  for (const auto& q : d.queue) queue.push_back(to_json(q));
  json bl = {{"version", d.blocklist.version},
             {"domains", d.blocklist.domains},
             {"bad_sig", d.blocklist.bad_sig},
             {"digest_over", d.blocklist.digest_over ? json(*d.blocklist.digest_over) : json(nullptr)}};
  json answer = {{"blocklist_version", optional_json(d.answer.blocklist_version)},
                 {"agent_build", d.answer.agent_build},
                 {"protect", d.answer.protect},
                 {"tenant", d.answer.tenant ? json(*d.answer.tenant) : json(nullptr)}};
  return {{"id", d.id},
          {"token", d.token},
          {"pubkey", d.pubkey},
          {"company", d.company},
          {"hostname", d.hostname},
          {"user", d.user},
          {"os", d.os},
          {"os_version", d.os_version},
          {"agent_version", d.agent_version},
          {"kind", d.kind},
          {"enrolled", d.enrolled},
          {"revoked", d.revoked},
          {"last_heartbeat", d.last_heartbeat},
          {"heartbeats", d.heartbeats},
          {"last_heartbeat_at", d.last_heartbeat_at},
          {"faulted", d.faulted},
          {"queued", queue},
          {"sent", d.sent},
          {"results", d.results},
          {"tamper", d.tamper},
          {"blocklist", bl},
          {"heartbeat_answer", answer},
          {"heartbeat_versions", d.heartbeat_versions},
          {"heartbeat_blocklists", d.heartbeat_blocklists},
          {"blocklist_fetches", d.blocklist_fetches}};
}

// Short form for the device list, without the token, keys, queue and histories.
json summary_json(const Device& d) {
  return {{"id", d.id},
          {"company", d.company},
          {"hostname", d.hostname},
          {"user", d.user},
          {"enrolled", d.enrolled},
          {"revoked", d.revoked},
          {"heartbeats", d.heartbeats},
          {"last_heartbeat_at", d.last_heartbeat_at},
          {"faulted", d.faulted}};
}

json to_json(const Code& c) {
  return {
      {"code", c.code}, {"company", c.company}, {"created", c.created}, {"used_by", c.used_by}, {"used_at", c.used_at}};
}

// pad and part are given as the words fault_from_json accepts. The input's "count" appears as
// "remaining", where -1 means no limit.
json to_json(const Fault& f) {
  return {{"id", f.id},
          {"path", f.path},
          {"device", f.device},
          {"mode", f.mode},
          {"status", f.status},
          {"body", f.body},
          {"content_type", f.content_type},
          {"seconds", f.seconds},
          {"size", f.size},
          {"pad", f.pad_after ? "after" : "inside"},
          {"location", f.location},
          {"part", f.drip_headers ? "headers" : "body"},
          {"interval_ms", f.interval_ms},
          {"share", f.share},
          {"remaining", f.remaining},
          {"hits", f.hits}};
}

// Fills f and returns an empty text, or a message saying what is wrong. On a message f may be half
// filled, so the caller must drop it.
std::string fault_from_json(const json& j, Fault& f) {
  if (!j.is_object()) return "fault must be a JSON object";
  try {
    f.mode = j.value("mode", "");
    f.path = j.value("path", "*");
    if (f.path.empty()) f.path = "*";
    // Removes the 7 characters of "/api/v1" and keeps the slash after it, so full and short paths
    // both match what take_fault is given.
    if (f.path.rfind("/api/v1/", 0) == 0) f.path.erase(0, 7);
    f.device = j.value("device", "");
    // Only mode "status" starts from 200; a redirect without a status gets 302 below, and the rest
    // keep 0.
    f.status = j.value("status", f.mode == "status" ? 200 : 0);
    if (j.contains("body")) f.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
    f.content_type = j.value("content_type", "application/json");
    f.seconds = j.value("seconds", std::int64_t{0});
    // Drip answers default to 256 bytes, the other modes to 17 MiB, which is 17825792 bytes.
    f.size = j.value("size", std::size_t{f.mode == "drip" ? 256u : 17u << 20});
    f.location = j.value("location", "");
    if (f.mode == "redirect" && !j.contains("status")) f.status = 302;
    const std::string part = j.value("part", "body");
    f.drip_headers = part == "headers";
    f.interval_ms = j.value("interval_ms", std::int64_t{1000});
    if (part != "headers" && part != "body") return "part must be \"headers\" or \"body\"";
    if (f.interval_ms < 1 || f.interval_ms > 60000) return "interval_ms must be between 1 and 60000";
    const std::string pad = j.value("pad", "inside");
    f.pad_after = pad == "after";
    // An absent, null, zero or negative count becomes -1, which take_fault never counts down. A
    // count of 3 gives three hits and then removal.
    const std::int64_t count = j.contains("count") && !j["count"].is_null() ? j["count"].get<std::int64_t>() : -1;
    f.remaining = count > 0 ? count : -1;
    f.share = j.value("share", 1.0);
    // A share of 0 is refused because such a fault could never fire.
    if (!(f.share > 0.0 && f.share <= 1.0)) return "share must be above 0 and at most 1";
    if (pad != "inside" && pad != "after") return "pad must be \"inside\" or \"after\"";
  } catch (const json::exception& e) {
    return std::string("bad fault field: ") + e.what();
  }
  // Only these names are accepted. The limits on status are checked here because they depend on
  // the mode: "status" takes 100 to 599, while "redirect" takes 300 to 399 and also needs a
  // location.
  static const char* modes[] = {"revoked", "bad-gateway", "empty", "slow", "oversize", "status", "drip", "redirect"};
  for (const char* m : modes)
    if (f.mode == m) {
      if (f.mode == "status" && (f.status < 100 || f.status > 599)) return "status must be between 100 and 599";
      if (f.mode == "redirect" && (f.status < 300 || f.status > 399 || f.location.empty()))
        return "redirect needs a location and a status between 300 and 399";
      return "";
    }
  return "mode must be one of revoked, bad-gateway, empty, slow, oversize, status, drip, redirect";
}

// Missing keys take defaults, so a file without some of them still loads. A value of the wrong
// type throws and makes load fail.
static void from_json(const json& j, Device& d) {
  d.id = j.value("id", "");
  d.token = j.value("token", "");
  d.pubkey = j.value("pubkey", "");
  d.company = j.value("company", "");
  d.hostname = j.value("hostname", "");
  d.user = j.value("user", "");
  d.os = j.value("os", "");
  d.os_version = j.value("os_version", "");
  d.agent_version = j.value("agent_version", "");
  d.kind = j.value("kind", "");
  d.enrolled = j.value("enrolled", std::int64_t{0});
  d.revoked = j.value("revoked", false);
  d.last_heartbeat = j.value("last_heartbeat", json());
  d.heartbeats = j.value("heartbeats", std::int64_t{0});
  d.last_heartbeat_at = j.value("last_heartbeat_at", std::int64_t{0});
  // Keeps the queue order, which is also the order of delivery. The values are positional and must
  // follow the field order of QueuedCommand.
  for (const auto& q : j.value("queued", json::array()))
    d.queue.push_back({q.value("id", ""), q.value("type", ""), q.value("payload", ""), q.value("forge", false),
                       q.value("target", ""), q.value("age", std::int64_t{0})});
  d.sent = j.value("sent", json::array());
  d.results = j.value("results", json::array());
  d.tamper = j.value("tamper", json::array());
  const json bl = j.value("blocklist", json::object());
  d.blocklist.version = bl.value("version", std::int64_t{0});
  d.blocklist.domains = bl.value("domains", std::vector<std::string>{});
  d.blocklist.bad_sig = bl.value("bad_sig", false);
  // Null, as written for an unset value, leaves the optional empty.
  if (bl.contains("digest_over") && bl["digest_over"].is_array())
    d.blocklist.digest_over = bl["digest_over"].get<std::vector<std::string>>();
  const json a = j.value("heartbeat_answer", json::object());
  if (a.contains("blocklist_version") && a["blocklist_version"].is_number_integer())
    d.answer.blocklist_version = a["blocklist_version"].get<std::int64_t>();
  d.answer.agent_build = a.value("agent_build", std::int64_t{0});
  d.answer.protect = a.value("protect", default_protect());
  if (a.contains("tenant") && a["tenant"].is_string()) d.answer.tenant = a["tenant"].get<std::string>();
}

// Adds the saved codes and devices to the console. A missing file counts as success; unreadable
// JSON returns false with a message, and entries read before the failure stay in memory. keep_key
// leaves server_key as it was before the call.
bool Console::load(std::string& error, bool keep_key) {
  std::ifstream in(state_file, std::ios::binary);
  if (!in) return true;  // first start: nothing to load
  try {
    const json j = json::parse(in);
    std::string seed;
    // A seed that is absent or not 32 bytes long also leaves the present key in place.
    if (!keep_key && b64decode(j.value("server_key_seed", ""), seed) && seed.size() == 32)
      server_key = keypair_from_seed(seed);
    for (const auto& c : j.value("codes", json::array())) {
      // Positional values in the order code, company, used_by, created, used_at, which is not the
      // order to_json writes them in.
      Code code{c.value("code", ""), c.value("company", ""), c.value("used_by", ""),
                c.value("created", std::int64_t{0}), c.value("used_at", std::int64_t{0})};
      codes[code.code] = code;
    }
    for (const auto& dj : j.value("devices", json::array())) {
      Device d;
      from_json(dj, d);
      devices[d.id] = d;
    }
    // Without this counter a restarted console would hand out "cmd-1" again.
    next_command = j.value("next_command", std::int64_t{1});
  } catch (const json::exception& e) {
    error = std::string("cannot read ") + state_file + ": " + e.what();
    return false;
  }
  return true;
}

// Writes the whole state to a temporary file and then renames it over the old one, so a failed
// write leaves the previous file intact. Does nothing when no state file is set. Failures are only
// printed, so callers carry on with the state in memory.
void Console::save() {
  if (state_file.empty()) return;
  json j = {{"server_key_seed", b64encode(server_key.seed)},
            {"next_command", next_command},
            {"codes", json::array()},
            {"devices", json::array()}};
  for (const auto& c : codes) j["codes"].push_back(to_json(c.second));
  for (const auto& d : devices) j["devices"].push_back(to_json(d.second));
  const std::string tmp = state_file + ".tmp";
  {
    // The inner block closes the file before the rename. The flush comes before the test so that a
    // write error shows up in the stream's state.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << j.dump(2) << '\n';
    out.flush();
    if (!out) {
      std::fprintf(stderr, "lab-console: cannot write %s\n", tmp.c_str());
      return;
    }
  }
  if (std::rename(tmp.c_str(), state_file.c_str()) != 0)
    std::fprintf(stderr, "lab-console: cannot replace %s\n", state_file.c_str());
}

// The pointer leads into the map and stays good until that device is erased.
Device* Console::find(const std::string& id) {
  auto it = devices.find(id);
  return it == devices.end() ? nullptr : &it->second;
}

// An empty token is turned away first, because from_json gives a device without a saved token an
// empty one, and a request with no token would match it.
Device* Console::by_token(const std::string& token) {
  if (token.empty()) return nullptr;
  for (auto& d : devices)
    if (d.second.token == token) return &d.second;
  return nullptr;
}

// Returns a copy of the first fault that fits the path and device and passes its share, and counts
// the hit.
std::optional<Fault> Console::take_fault(const std::string& path, const std::string& device) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->path != "*" && it->path != path) continue;
    if (!it->device.empty() && it->device != device) continue;
    // A share of 0.25 lets about one request in four through; at 1.0 nothing is drawn. A miss uses
    // up no count, and later faults in the list still get their turn.
    if (it->share < 1.0 && std::uniform_real_distribution<double>(0.0, 1.0)(random) >= it->share) continue;
    ++it->hits;
    // Copied before the erase, which destroys the entry. With 2 remaining, the first hit leaves 1
    // and the second removes the fault.
    Fault f = *it;
    if (it->remaining > 0 && --it->remaining == 0) faults.erase(it);
    return f;
  }
  return std::nullopt;
}

bool Console::pause(std::int64_t seconds) { return pause_ms(seconds * 1000); }

// Returns true after the full wait and false when a stop was requested. The predicate makes stray
// wake-ups go back to waiting, and a stop made earlier ends the call at once.
bool Console::pause_ms(std::int64_t milliseconds) {
  std::unique_lock<std::mutex> lock(stop_mu_);
  return !stop_cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_; });
}

// The flag is set under the mutex so that a waiter cannot test it, miss the notification and then
// sleep on. All waiters are woken, since several requests may be paused.
void Console::request_stop() {
  std::lock_guard<std::mutex> lock(stop_mu_);
  stopping_ = true;
  stop_cv_.notify_all();
}

}  // namespace lab
