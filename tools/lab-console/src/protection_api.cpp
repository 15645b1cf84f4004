/*
 * Four handlers share one in-memory record: an admin post sets the list and how it is signed, the
 * agent fetch builds its answer from that at request time, and agent reports pile up per device
 * until an admin reads them. Each handler takes the console mutex before touching the record or a
 * device.
 */
#include "protection_api.h"

#include <map>
#include <memory>

#include "http_util.h"
#include "signing.h"

namespace lab {
namespace {

struct ProtectionData {
  std::vector<std::string> hashes;
  bool bad_sig = false;
  std::string digest_override;
  std::map<std::string, json> reports;  // device id -> list of report bodies
};

// Puts a newline between entries and none at the end, so "a" and "b" give "a\nb" and an empty list
// gives empty text. Order changes the digest.
std::string joined(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "\n" : "") + entries[i];
  return out;
}

// Callers hold the mutex and simply return on null, because the 401 has already been written here.
Device* agent(Console& console, const httplib::Request& req, httplib::Response& res) {
  const std::string auth = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  Device* d = auth.rfind(prefix, 0) == 0 ? console.by_token(auth.substr(prefix.size())) : nullptr;
  if (!d || d->revoked) send_error(res, 401, "not enrolled or revoked");
  return d && !d->revoked ? d : nullptr;
}

}  // namespace

void install_protection_routes(httplib::Server& server, Console& console) {
  // Each handler's captured copy of the pointer keeps the record alive after this function
  // returns.
  auto data = std::make_shared<ProtectionData>();  // guarded by console.mu

  server.Get("/api/v1/agent/malware-hashes", [&console, data](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(console.mu);
    Device* d = agent(console, req, res);
    if (!d) return;
    // An override is also what gets signed, so the signature can verify while the digest disagrees
    // with the list.
    const std::string digest = data->digest_override.empty() ? sha256_hex(joined(data->hashes)) : data->digest_override;
    // A bad signature covers another digest, so it can never verify by accident.
    const std::string signed_text = "hashes|" + d->id + "|" + (data->bad_sig ? digest + "x" : digest);
    send_json(
        res, 200,
        {{"digest", digest}, {"hashes", data->hashes}, {"sig", b64encode(sign(console.server_key, signed_text))}});
  });
  server.Post("/api/v1/agent/protection", [&console, data](const httplib::Request& req, httplib::Response& res) {
    json body;
    if (!read_object(req, res, body)) return;
    std::lock_guard<std::mutex> lock(console.mu);
    Device* d = agent(console, req, res);
    if (!d) return;
    body["received"] = now_seconds();
    json& list = data->reports[d->id];
    // A device's first report finds a null value just created by the lookup, which becomes an
    // array here.
    if (!list.is_array()) list = json::array();
    list.push_back(body);
    send_json(res, 200, {{"ok", true}});
  });

  server.Post("/admin/malware-hashes", [&console, data](const httplib::Request& req, httplib::Response& res) {
    json body;
    if (!read_object(req, res, body)) return;
    std::lock_guard<std::mutex> lock(console.mu);
    try {
      // An omitted field returns to its default, so posting only hashes also clears an earlier
      // bad_sig or digest.
      data->hashes = body.value("hashes", std::vector<std::string>{});
      data->bad_sig = body.value("bad_sig", false);
      data->digest_override = body.value("digest", std::string());
    } catch (const json::exception&) {
      return send_error(res, 400, "hashes must be a list of texts");
    }
    send_json(res, 200, {{"ok", true}, {"digest", sha256_hex(joined(data->hashes))}});
  });
  server.Get("/admin/devices/([^/]+)/protection",
             [&console, data](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard<std::mutex> lock(console.mu);
               if (!console.find(req.matches[1])) return send_error(res, 404, "no such device");
               auto it = data->reports.find(req.matches[1]);
               // A known device without reports gets an empty array, not a 404.
               send_json(res, 200, it == data->reports.end() ? json::array() : it->second);
             });
}

}  // namespace lab
