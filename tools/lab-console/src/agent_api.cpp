/*
 * Answers the agents' HTTP calls and signs what it sends them with the console's server key. A
 * request under "/api/v1/" first meets the pre-routing handler, which may pick a scripted fault to
 * answer in its place; otherwise the route runs under console.mu. Enrolment turns an unused code
 * into a device with an id and a token, and later calls are matched to the device by that token.
 * Heartbeats drain the command queue filled through the admin routes. A separate witness listener
 * only records what reaches it.
 */
#include "agent_api.h"

#include <cstdlib>

#include "drip.h"
#include "http_util.h"

namespace lab {
namespace {

// The scripted "revoked" fault sends the same text and status, so an agent sees no difference from
// a real revocation.
const char kNotEnrolled[] = "not enrolled or revoked";
const char kBadSignature[] = "bad request signature";
// Seconds allowed on either side of the console's clock. At time 1000, stamps from 700 to 1300
// pass and 1301 is refused.
const std::int64_t kSignatureWindow = 300;

// Gives an empty string when the header is missing or has another scheme; by_token treats that as
// no device.
std::string bearer_token(const httplib::Request& req) {
  const std::string auth = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  return auth.rfind(prefix, 0) == 0 ? auth.substr(prefix.size()) : std::string();
}

/// The enrolled, non-revoked device behind the bearer token; answers 401 otherwise.
Device* authenticate(Console& console, const httplib::Request& req, httplib::Response& res) {
  // The caller must hold console.mu and may use the pointer only while it does, since an admin
  // call can erase the device. On null the 401 is already written, so the caller just returns.
  Device* d = console.by_token(bearer_token(req));
  if (!d || d->revoked) {
    send_error(res, 401, kNotEnrolled);
    return nullptr;
  }
  return d;
}

// Accepts digits only, with no sign or blanks. Eighteen digits fit in 64 bits, so strtoll cannot
// overflow.
bool parse_ts(const std::string& text, std::int64_t& ts) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  ts = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// Checks the time stamp first, then the signature against the key the device registered at
// enrolment. The signed text uses the header's characters as sent, so "0100" is not turned into
// "100" before the check.
bool request_signed(const httplib::Request& req, const Device& d) {
  const std::string ts_text = req.get_header_value("X-NB-TS");
  std::int64_t ts = 0;
  if (!parse_ts(ts_text, ts) || std::llabs(now_seconds() - ts) > kSignatureWindow) return false;
  std::string sig, pub;
  return b64decode(req.get_header_value("X-NB-Sig"), sig) && b64decode(d.pubkey, pub) &&
         verify(pub, request_text(d.id, ts_text), sig);
}

// Builds the command as the agent receives it. target and forge change only the text that is
// signed, so the visible fields look ordinary but the signature belongs to another device id or
// payload. age moves ts itself back and the signature covers that ts: an age of 600 gives a
// correctly signed command stamped ten minutes ago.
json deliver(Console& console, const QueuedCommand& q, const std::string& device_id) {
  const std::int64_t ts = now_seconds() - q.age;
  const std::string signed_for = q.target.empty() ? device_id : q.target;
  const std::string signed_payload = q.forge ? q.payload + " (forged)" : q.payload;
  const std::string sig = b64encode(
      sign(console.server_key, command_text(q.id, signed_for, q.type, signed_payload, ts)));
  return {{"id", q.id}, {"type", q.type}, {"payload", q.payload}, {"ts", ts}, {"sig", sig}};
}

// Token, signature and body are checked in that order, and nothing is recorded on the device until
// all three pass.
void heartbeat(Console& console, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(console.mu);
  Device* d = authenticate(console, req, res);
  if (!d) return;
  if (!request_signed(req, *d)) return send_error(res, 401, kBadSignature);
  json body;
  if (!read_object(req, res, body)) return;
  d->last_heartbeat = body;
  d->heartbeats++;
  // Keeps the newest 50 values: the 51st push drops the first.
  auto keep_last = [](auto& list, auto value) {
    list.push_back(value);
    if (list.size() > 50) list.erase(list.begin());
  };
  keep_last(d->heartbeat_versions, body.value("agent_version", std::string()));
  keep_last(d->heartbeat_blocklists, body.contains("blocklist_version") && body["blocklist_version"].is_number_integer()
                                         ? body["blocklist_version"].get<std::int64_t>()
                                         : std::int64_t{0});
  d->last_heartbeat_at = now_seconds();
  json commands = json::array();
  // A command is handed out once: its signed form goes to sent and the queue is emptied, whether
  // or not the agent ever gets the answer. ts is taken here and not when the command was queued,
  // so waiting in the queue does not age it.
  for (const auto& q : d->queue) {
    commands.push_back(deliver(console, q, d->id));
    d->sent.push_back(commands.back());
  }
  d->queue.clear();
  // Overrides win over the device's own values. With block list version 5 and an override of 9 the
  // heartbeat says 9, while the block list route still serves 5.
  const AnswerSetting& a = d->answer;
  send_json(res, 200,
            {{"commands", commands},
             {"blocklist_version", a.blocklist_version ? *a.blocklist_version : d->blocklist.version},
             {"agent_build", a.agent_build},
             {"protect", a.protect},
             {"tenant", a.tenant ? *a.tenant : d->company}});
  console.save();
}

// Swaps an unused code for a new device. The lock is held from the look-up until the code is
// marked used, so two requests with the same code cannot both succeed.
void enroll(Console& console, const httplib::Request& req, httplib::Response& res) {
  json body;
  if (!read_object(req, res, body)) return;
  // A missing field or one that is not a string reads as empty, so the descriptive fields are
  // optional and cannot make the enrolment throw.
  auto text = [&](const char* key) {
    return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
  };
  const std::string code = text("code");
  if (code.empty()) return send_error(res, 400, "enrolment code missing");
  std::lock_guard<std::mutex> lock(console.mu);
  auto it = console.codes.find(code);
  if (it == console.codes.end() || !it->second.used_by.empty())
    return send_error(res, 403, "invalid or used enrolment code");
  // The key is checked before the code is marked, so a malformed key leaves the code free for
  // another try.
  std::string pub;
  if (!b64decode(text("pubkey"), pub) || pub.size() != 32)
    return send_error(res, 400, "public key missing or malformed");
  Device d;
  // Draws again if the id is taken, because the assignment to the map below would overwrite the
  // other device.
  do d.id = "dev-" + hex(random_bytes(8));
  while (console.devices.count(d.id));
  d.token = b64encode(random_bytes(32));
  d.pubkey = text("pubkey");
  d.company = it->second.company;
  d.hostname = text("hostname");
  d.user = text("user");
  d.os = text("os");
  d.os_version = text("os_version");
  d.agent_version = text("agent_version");
  d.kind = text("kind");
  d.enrolled = now_seconds();
  d.answer.protect = default_protect();
  // Setting used_by is what spends the code.
  it->second.used_by = d.id;
  it->second.used_at = d.enrolled;
  console.devices[d.id] = d;
  send_json(res, 200,
            {{"device_id", d.id},
             {"device_token", d.token},
             {"tenant", d.company},
             {"server_public_key", b64encode(console.server_key.public_key)}});
  console.save();
}

// Keeps the agent's report as sent, adding the console's time as "received" and replacing any such
// key the agent supplied.
void command_result(Console& console, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(console.mu);
  Device* d = authenticate(console, req, res);
  json body;
  // The order matters: without a device the body is not read, so the 401 already written stays the
  // answer.
  if (!d || !read_object(req, res, body)) return;
  body["received"] = now_seconds();
  d->results.push_back(body);
  send_json(res, 200, {{"ok", true}});
  console.save();
}

// Works like command_result but fills a separate list.
void tamper(Console& console, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(console.mu);
  Device* d = authenticate(console, req, res);
  json body;
  if (!d || !read_object(req, res, body)) return;
  body["received"] = now_seconds();
  d->tamper.push_back(body);
  send_json(res, 200, {{"ok", true}});
  console.save();
}

void blocklist(Console& console, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(console.mu);
  Device* d = authenticate(console, req, res);
  if (!d) return;
  // Nothing is saved in this route, so the new count reaches the state file with the next save
  // made elsewhere.
  d->blocklist_fetches++;
  const BlocklistSetting& b = d->blocklist;
  // digest_over makes the signature cover another list than the one sent: domains a and b with
  // digest_over a are both delivered, but only a is signed.
  const auto& digested = b.digest_over ? *b.digest_over : b.domains;
  // A bad signature covers the next version, so it can never verify by accident.
  const std::string text = blocklist_text(b.bad_sig ? b.version + 1 : b.version, d->id, digested);
  send_json(res, 200,
            {{"version", b.version}, {"domains", b.domains}, {"sig", b64encode(sign(console.server_key, text))}});
}

// Changes nothing on the device; an agent can use it to test its token and request signature
// together.
void verify_route(Console& console, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(console.mu);
  Device* d = authenticate(console, req, res);
  if (!d) return;
  if (!request_signed(req, *d)) return send_error(res, 401, kBadSignature);
  send_json(res, 200, {{"ok", true}});
}

/// A 200 answer whose body is `body` padded with blanks to `size` bytes.
std::string drip_text(const Fault& f) {
  // The default body has 11 bytes, so a size of 256 adds 245 blanks, which JSON allows after a
  // value. A body longer than the size is sent whole.
  std::string body = f.body.empty() ? "{\"ok\":true}" : f.body;
  if (body.size() < f.size) body.append(f.size - body.size(), ' ');
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

/// Answers in place of the route, or returns Unhandled to let it run (slow mode).
httplib::Server::HandlerResponse apply_fault(Console& console, const Fault& f, const httplib::Request& req,
                                             httplib::Response& res) {
  if (f.mode == "drip") {
    const std::string answer = drip_text(f);
    // Start of the dripped part: the first byte of all, or the first byte after the blank line
    // that ends the headers.
    const std::size_t from = f.drip_headers ? 0 : answer.find("\r\n\r\n") + 4;
    drip_answer(console, req, answer, from, std::chrono::milliseconds(f.interval_ms));
    res.status = 200;  // for the log line only: the connection is already shut
  } else if (f.mode == "redirect") {
    res.status = f.status;
    res.set_header("Location", f.location);
    res.set_content("", "text/plain");
  } else if (f.mode == "revoked") {
    send_error(res, 401, kNotEnrolled);
  } else if (f.mode == "bad-gateway") {
    res.status = 502;
    res.set_content("<html><body>Bad Gateway</body></html>", "text/html");
  } else if (f.mode == "empty") {
    res.status = 200;
    res.set_content("", "application/json");
  } else if (f.mode == "slow") {
    // The wait runs without console.mu, so other requests go on meanwhile. pause returns false if
    // the console is stopping, and the route is then not run.
    if (!console.pause(f.seconds)) send_error(res, 503, "lab console is stopping");
    else return httplib::Server::HandlerResponse::Unhandled;
  } else if (f.mode == "oversize") {
    std::string body;
    if (f.pad_after) {  // a valid answer, then white space up to the size
      body = f.body.empty() ? "{}" : f.body;
      if (body.size() < f.size) body.append(f.size - body.size(), ' ');
    } else {  // one JSON string that only ends past the size
      body = "{\"pad\":\"";
      // The 2 leaves room for the closing quote and brace. For a size of 100 the opening takes 8
      // bytes, so 90 letters follow. At 10 or below the test gives 0 instead of letting the
      // unsigned subtraction wrap.
      body.append(f.size > body.size() + 2 ? f.size - body.size() - 2 : 0, 'x');
      body += "\"}";
    }
    res.status = 200;
    res.set_content(body, "application/json");
  } else {
    // Reached by mode "status", the one name fault_from_json accepts that has no branch above.
    res.status = f.status;
    res.set_content(f.body, f.content_type);
  }
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

void install_agent_routes(httplib::Server& server, Console& console) {
  // Paths outside "/api/v1/" pass untouched, so a fault with path "*" cannot block the admin calls
  // that would clear it.
  server.set_pre_routing_handler([&console](const httplib::Request& req, httplib::Response& res) {
    const std::string prefix = "/api/v1";
    if (req.path.rfind(prefix + "/", 0) != 0) return httplib::Server::HandlerResponse::Unhandled;
    std::optional<Fault> fault;
    {
      // The lock covers only the choice of a fault. apply_fault may wait for a long time, so it
      // works on a copy after the lock is released.
      std::lock_guard<std::mutex> lock(console.mu);
      if (console.faults.empty()) return httplib::Server::HandlerResponse::Unhandled;
      Device* d = console.by_token(bearer_token(req));
      // The prefix is cut to match stored fault paths: "/api/v1/agent/verify" becomes
      // "/agent/verify". A caller with no known device has an empty id, which matches only faults
      // not tied to a device.
      fault = console.take_fault(req.path.substr(prefix.size()), d ? d->id : "");
      if (fault && d) d->faulted++;
    }
    return fault ? apply_fault(console, *fault, req, res) : httplib::Server::HandlerResponse::Unhandled;
  });

  auto route = [&console](void (*fn)(Console&, const httplib::Request&, httplib::Response&)) {
    return [&console, fn](const httplib::Request& req, httplib::Response& res) { fn(console, req, res); };
  };
  server.Post("/api/v1/agent/enroll", route(enroll));
  server.Post("/api/v1/agent/heartbeat", route(heartbeat));
  server.Post("/api/v1/agent/command-result", route(command_result));
  server.Post("/api/v1/agent/tamper", route(tamper));
  server.Get("/api/v1/agent/blocklist", route(blocklist));
  server.Get("/api/v1/agent/verify", route(verify_route));
  server.Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"ok", true}, {"version", "lab-console 1"}});
  });
  server.Get("/downloads/(.+)",
             [](const httplib::Request&, httplib::Response& res) { send_error(res, 404, "no such download"); });
}

// Gives GET and POST on any path the same handler. The headers are gathered before the lock, which
// covers only the append to the shared list.
void install_witness_routes(httplib::Server& witness, Console& console) {
  const auto record = [&console](const httplib::Request& req, httplib::Response& res) {
    json headers = json::object();
    for (const auto& h : req.headers) headers[h.first] = h.second;
    {
      std::lock_guard<std::mutex> lock(console.mu);
      console.witnessed.push_back({{"method", req.method}, {"path", req.path}, {"headers", headers}});
    }
    send_json(res, 200, {{"ok", true}, {"witness", true}});
  };
  witness.Get(".*", record);
  witness.Post(".*", record);
}

}  // namespace lab
