/*
 * Registers the HTTP handlers under "/admin/" that read and change the console's in-memory state
 * as JSON. Handlers hold console.mu while they touch that state, the same mutex the agent routes
 * use. Changes to one device go through on_device, which reads the body, locks, finds the device,
 * runs a small setter and then saves; creating a code and removing a device save on their own.
 * Faults and witnessed requests are changed without a save, because the state file does not hold
 * them.
 */
#include "admin_api.h"

#include "http_util.h"

namespace lab {
namespace {

using Req = httplib::Request;
using Res = httplib::Response;

/// Runs fn on the device named by the first path group, under the lock;
/// answers 404 for an unknown id and 400 for a body that is not an object.
template <class Fn>
httplib::Server::Handler on_device(Console& console, Fn fn) {
  // The handler keeps a reference to the console and a copy of fn, so the console must outlive the
  // server. The body is read before the lock is taken, so a malformed one is refused without
  // holding up other requests.
  return [&console, fn](const Req& req, Res& res) {
    json body;
    if (!read_object(req, res, body)) return;
    std::lock_guard<std::mutex> lock(console.mu);
    Device* d = console.find(req.matches[1]);
    if (!d) return send_error(res, 404, "no such device");
    try {
      // fn writes its own answer, errors included. When it returns normally the state is saved,
      // even if that answer was an error.
      fn(*d, body, res);
    } catch (const json::exception& e) {
      // A field of the wrong type throws, and this return skips the save. The setters therefore
      // build a local value and assign it to the device last.
      return send_error(res, 400, std::string("bad field: ") + e.what());
    }
    console.save();
  };
}

// Stores an unused enrolment code; used_by stays empty, which is how enroll recognises a code that
// is still free.
void add_code(Console& console, const Req& req, Res& res) {
  json body;
  if (!read_object(req, res, body)) return;
  std::lock_guard<std::mutex> lock(console.mu);
  Code c;
  try {
    c.company = body.value("company", "");
    c.code = body.value("code", "");
  } catch (const json::exception&) {
    return send_error(res, 400, "company and code must be texts");
  }
  // Without a code in the body, new ones are drawn until one is not yet a key in the map. A code
  // chosen by the caller is refused with 409 if it exists, since overwriting the entry would clear
  // used_by and make a spent code usable again.
  if (c.code.empty()) do
      c.code = enrolment_code();
    while (console.codes.count(c.code));
  else if (console.codes.count(c.code)) return send_error(res, 409, "code already exists");
  c.created = now_seconds();
  console.codes[c.code] = c;
  console.save();
  send_json(res, 200, {{"code", c.code}, {"company", c.company}});
}

// Queues a command unsigned; deliver signs it when the device's next heartbeat collects it.
void queue_command(Device& d, Console& console, const json& body, Res& res) {
  if (!body.contains("type") || !body["type"].is_string()) return send_error(res, 400, "type missing");
  QueuedCommand q;
  // The counter is saved with the state, so ids go on after a restart: at 7 this gives "cmd-7" and
  // leaves 8. A bad field further down uses up a number but queues nothing.
  q.id = "cmd-" + std::to_string(console.next_command++);
  q.type = body["type"];
  // The payload is signed as text, so any JSON other than a string is stored in its dumped form.
  if (body.contains("payload"))
    q.payload = body["payload"].is_string() ? body["payload"].get<std::string>() : body["payload"].dump();
  q.forge = body.value("forge", false);
  q.target = body.value("target", "");
  q.age = body.value("age", std::int64_t{0});
  d.queue.push_back(q);
  send_json(res, 200, {{"id", q.id}});
}

// Replaces the whole setting, unlike set_answer: a body with only "version": 5 also empties the
// domain list and clears the signature options.
void set_blocklist(Device& d, const json& body, Res& res) {
  BlocklistSetting b;
  b.version = body.value("version", std::int64_t{0});
  b.domains = body.value("domains", std::vector<std::string>{});
  b.bad_sig = body.value("bad_sig", false);
  // Null or absent means that the signature covers the domains themselves. An empty array is a set
  // value and signs over no domains at all.
  if (body.contains("digest_over") && !body["digest_over"].is_null())
    b.digest_over = body["digest_over"].get<std::vector<std::string>>();
  d.blocklist = b;
  send_json(res, 200, to_json(d)["blocklist"]);
}

/// Only the keys present change; null puts an override back to its default.
void set_answer(Device& d, const json& body, Res& res) {
  AnswerSetting a = d.answer;  // a bad field leaves the old answer whole
  if (body.contains("blocklist_version")) {
    if (body["blocklist_version"].is_null()) a.blocklist_version.reset();
    else a.blocklist_version = body["blocklist_version"].get<std::int64_t>();
  }
  // There is no default to return to here, so null throws and on_device answers 400.
  if (body.contains("agent_build")) a.agent_build = body["agent_build"].get<std::int64_t>();
  if (body.contains("protect")) a.protect = body["protect"].is_null() ? default_protect() : body["protect"];
  if (body.contains("tenant")) {
    if (body["tenant"].is_null()) a.tenant.reset();
    else a.tenant = body["tenant"].get<std::string>();
  }
  d.answer = a;
  send_json(res, 200, to_json(d)["heartbeat_answer"]);
}

// Appends a scripted fault. take_fault goes through the list from the front, so an older fault
// that matches the same request is tried first.
void add_fault(Console& console, const Req& req, Res& res) {
  json body;
  if (!read_object(req, res, body)) return;
  Fault f;
  const std::string error = fault_from_json(body, f);
  if (!error.empty()) return send_error(res, 400, error);
  std::lock_guard<std::mutex> lock(console.mu);
  f.id = "fault-" + std::to_string(console.next_fault++);
  console.faults.push_back(f);
  send_json(res, 200, {{"id", f.id}});
}

}  // namespace

// The device id pattern "([^/]+)" stops at a slash, so "/admin/devices/ID/commands" does not land
// on the plain device route.
void install_admin_routes(httplib::Server& server, Console& console) {
  server.Get("/admin/server-key", [&console](const Req&, Res& res) {
    std::lock_guard<std::mutex> lock(console.mu);
    send_json(res, 200, {{"public_key", b64encode(console.server_key.public_key)}});
  });
  server.Get("/admin/codes", [&console](const Req&, Res& res) {
    std::lock_guard<std::mutex> lock(console.mu);
    json list = json::array();
    for (const auto& c : console.codes) list.push_back(to_json(c.second));
    send_json(res, 200, list);
  });
  server.Post("/admin/codes", [&console](const Req& req, Res& res) { add_code(console, req, res); });

  server.Get("/admin/devices", [&console](const Req&, Res& res) {
    std::lock_guard<std::mutex> lock(console.mu);
    json list = json::array();
    for (const auto& d : console.devices) list.push_back(summary_json(d.second));
    send_json(res, 200, list);
  });
  server.Get("/admin/devices/([^/]+)", [&console](const Req& req, Res& res) {
    std::lock_guard<std::mutex> lock(console.mu);
    const Device* d = console.find(req.matches[1]);
    if (!d) return send_error(res, 404, "no such device");
    send_json(res, 200, to_json(*d));
  });
  // The enrolment code keeps its used_by after the device is gone, so removing a device does not
  // free its code.
  server.Delete("/admin/devices/([^/]+)", [&console](const Req& req, Res& res) {
    std::lock_guard<std::mutex> lock(console.mu);
    if (!console.devices.erase(req.matches[1])) return send_error(res, 404, "no such device");
    console.save();
    send_json(res, 200, {{"ok", true}});
  });
  server.Post("/admin/devices/([^/]+)", on_device(console, [](Device& d, const json& body, Res& res) {
                if (body.contains("company")) d.company = body["company"].get<std::string>();
                send_json(res, 200, to_json(d));
              }));
  server.Post("/admin/devices/([^/]+)/commands", on_device(console, [&console](Device& d, const json& body, Res& res) {
                queue_command(d, console, body, res);
              }));
  server.Post("/admin/devices/([^/]+)/blocklist", on_device(console, set_blocklist));
  server.Post("/admin/devices/([^/]+)/heartbeat-answer", on_device(console, set_answer));
  // An empty object revokes, because the default is true; {"revoked": false} undoes it.
  // authenticate answers 401 for as long as the flag is set.
  server.Post("/admin/devices/([^/]+)/revoke", on_device(console, [](Device& d, const json& body, Res& res) {
                d.revoked = body.value("revoked", true);
                send_json(res, 200, {{"id", d.id}, {"revoked", d.revoked}});
              }));

  server.Get("/admin/faults", [&console](const Req&, Res& res) {
    std::lock_guard<std::mutex> lock(console.mu);
    json list = json::array();
    for (const auto& f : console.faults) list.push_back(to_json(f));
    send_json(res, 200, list);
  });
  server.Post("/admin/faults", [&console](const Req& req, Res& res) { add_fault(console, req, res); });
  server.Delete("/admin/faults", [&console](const Req&, Res& res) {
    std::lock_guard<std::mutex> lock(console.mu);
    const std::size_t n = console.faults.size();
    console.faults.clear();
    send_json(res, 200, {{"cleared", n}});
  });
  server.Delete("/admin/faults/([^/]+)", [&console](const Req& req, Res& res) {
    std::lock_guard<std::mutex> lock(console.mu);
    auto& fs = console.faults;
    for (auto it = fs.begin(); it != fs.end(); ++it)
      if (it->id == req.matches[1]) {
        // The erase ends the life of the iterator, so the handler returns at once instead of going
        // on with the loop.
        fs.erase(it);
        return send_json(res, 200, {{"cleared", 1}});
      }
    send_error(res, 404, "no such fault");
  });

  server.Get("/admin/witness", [&console](const Req&, Res& res) {
    std::lock_guard<std::mutex> lock(console.mu);
    send_json(res, 200, {{"url", console.witness_url}, {"requests", console.witnessed}});
  });
  server.Delete("/admin/witness", [&console](const Req&, Res& res) {
    std::lock_guard<std::mutex> lock(console.mu);
    const std::size_t n = console.witnessed.size();
    console.witnessed = json::array();
    send_json(res, 200, {{"cleared", n}});
  });
}

}  // namespace lab
