/*
 * Offers agents a signed program update, serves the published files, and can spoil downloads on
 * purpose to exercise the agent's error handling. An admin publishes a file and sets an offer
 * naming it; a device fetches the offer through a signed request, then downloads the file by name.
 * Offers, files, faults and counters share one mutex in a single in-memory state, while device
 * records are guarded by the console's own. The request check, offer parser and offer signing are
 * also used by the tray routes.
 */
#include "update_api.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "drip.h"
#include "http_util.h"

namespace lab {
namespace {

using Req = httplib::Request;
using Res = httplib::Response;

using Offer = ProgramOffer;

// from_file alone selects the source, so an empty content is still a valid published text.
struct Published {
  std::string path;     // a file on this machine, read at every download
  std::string content;  // or this text
  bool from_file = false;
};

struct DownloadFault {
  std::string mode;  // status | cut | drip
  int status = 404;
  // Counts body bytes only; the response head is sent in addition.
  std::size_t cut_at = 0;  // cut: bytes sent before the connection closes
  std::int64_t interval_ms = 1000;
};

/// The update's own state beside the console's; one lock, held briefly.
struct UpdateState {
  std::mutex mu;
  std::optional<Offer> offer;
  std::map<std::string, Published> files;
  std::map<std::string, DownloadFault> faults;
  std::int64_t offers_served = 0;
  std::map<std::string, std::int64_t> downloads;  // name -> count
};

// Created on first use and shared by all routes here. The tray code has a function of the same
// name, but each sits in an unnamed namespace and owns a separate object.
UpdateState& state() {
  static UpdateState s;
  return s;
}

bool read_published(const Published& p, std::string& bytes) {
  if (!p.from_file) {
    bytes = p.content;
    return true;
  }
  // Binary mode keeps line ends unchanged on Windows, where text mode would alter the bytes and so
  // the digest and size.
  std::ifstream in(p.path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// rfind with position 0 tests only the start of the header, so "Bearer abc" gives "abc". A missing
// header or another scheme gives an empty string.
std::string bearer_token(const Req& req) {
  const std::string auth = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  return auth.rfind(prefix, 0) == 0 ? auth.substr(prefix.size()) : std::string();
}

void offer_route(Console& console, const Req& req, Res& res) {
  if (!signed_by_device(console, req, res)) return;
  // The copy lets the lock go before signed_program_offer runs. That function takes the same
  // non-recursive mutex when the offer has no digest, so calling it inside this block would
  // deadlock.
  std::optional<Offer> offer;
  {
    UpdateState& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    offer = s.offer;
    if (offer) ++s.offers_served;
  }
  if (!offer) return send_error(res, 404, "no update offered");
  send_json(res, 200, signed_program_offer(console, "agent-update", *offer));
}

std::string answer_head(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}

// The name must be published and readable before any fault applies, so a fault on an unknown name
// still ends in 404. The count rises before the fault is acted on and therefore includes spoiled
// downloads. The fault is copied out so that a slow answer does not hold the lock.
void download_route(Console& console, const Req& req, Res& res) {
  const std::string name = req.matches[1];
  std::string bytes;
  std::optional<DownloadFault> fault;
  {
    UpdateState& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.files.find(name);
    if (it == s.files.end() || !read_published(it->second, bytes)) return send_error(res, 404, "no such download");
    ++s.downloads[name];
    if (auto f = s.faults.find(name); f != s.faults.end()) fault = f->second;
  }
  if (fault && fault->mode == "status") return send_error(res, fault->status, "download refused");
  if (fault && fault->mode == "cut") {
    // The whole length announced, part of it sent, then the connection closes.
    const std::string answer = answer_head(bytes.size()) + bytes.substr(0, std::min(fault->cut_at, bytes.size()));
    drip_answer(console, req, answer, answer.size(), std::chrono::milliseconds(1));
    res.status = 200;
    return;
  }
  if (fault && fault->mode == "drip") {
    const std::string answer = answer_head(bytes.size()) + bytes;
    // The size difference is the length of the head, which marks where the body begins in the
    // answer.
    drip_answer(console, req, answer, answer.size() - bytes.size(), std::chrono::milliseconds(fault->interval_ms));
    res.status = 200;
    return;
  }
  res.status = 200;
  res.set_content(std::move(bytes), "application/octet-stream");
}

void set_offer(const Req& req, Res& res) {
  Offer o;
  if (!read_program_offer(req, res, o)) return;
  std::lock_guard<std::mutex> lock(state().mu);
  state().offer = o;
  send_json(res, 200, {{"ok", true}});
}

void publish(const Req& req, Res& res) {
  json body;
  if (!read_object(req, res, body)) return;
  Published p;
  std::string name;
  try {
    name = body.at("name").get<std::string>();
    // When a body has both path and content, path wins and content is ignored.
    if (body.contains("path")) {
      p.path = body["path"].get<std::string>();
      p.from_file = true;
    } else {
      p.content = body.at("content").get<std::string>();
    }
  } catch (const std::exception&) {
    return send_error(res, 400, "a download needs name and path or content (text)");
  }
  // The download route matches a single path segment, so a name with a slash could not be fetched.
  if (name.empty() || name.find('/') != std::string::npos) return send_error(res, 400, "bad download name");
  std::string bytes;
  // A trial read that refuses an unreadable path before anything is stored. The bytes serve only
  // the reply's digest and size; for a path they may differ later if the file changes.
  if (!read_published(p, bytes)) return send_error(res, 400, "cannot read " + p.path);
  std::lock_guard<std::mutex> lock(state().mu);
  state().files[name] = p;
  send_json(res, 200, {{"name", name}, {"sha256", sha256_hex(bytes)}, {"size", bytes.size()}});
}

// The name is not compared with the published files, so a fault may be set before its file exists.
// A second fault for the same name replaces the first, and it applies to every download until the
// faults are cleared.
void add_download_fault(const Req& req, Res& res) {
  json body;
  if (!read_object(req, res, body)) return;
  DownloadFault f;
  std::string name;
  try {
    name = body.at("name").get<std::string>();
    f.mode = body.at("mode").get<std::string>();
    if (body.contains("status")) f.status = body["status"].get<int>();
    if (body.contains("cut_at")) f.cut_at = body["cut_at"].get<std::size_t>();
    if (body.contains("interval_ms")) f.interval_ms = body["interval_ms"].get<std::int64_t>();
  } catch (const std::exception&) {
    return send_error(res, 400, "a download fault needs name and mode");
  }
  if (f.mode != "status" && f.mode != "cut" && f.mode != "drip")
    return send_error(res, 400, "mode: status, cut or drip");
  if (f.interval_ms < 1 || f.interval_ms > 60000) return send_error(res, 400, "interval_ms: 1 to 60000");
  std::lock_guard<std::mutex> lock(state().mu);
  state().faults[name] = f;
  send_json(res, 200, {{"ok", true}});
}

// The caller must hold the state's mutex, since this function reads every map without locking.
json summary() {
  UpdateState& s = state();
  json files = json::object();
  for (const auto& [name, p] : s.files) files[name] = p.from_file ? p.path : std::string("(text)");
  json downloads = json::object();
  for (const auto& [name, n] : s.downloads) downloads[name] = n;
  json offer = nullptr;
  if (s.offer) offer = {{"build", s.offer->build}, {"file", s.offer->file}, {"version", s.offer->version}};
  return {{"offer", offer}, {"files", files}, {"downloads", downloads}, {"offers_served", s.offers_served}};
}

}  // namespace

bool signed_by_device(Console& console, const Req& req, Res& res) {
  // Held until the return because d is used up to the last check.
  std::lock_guard<std::mutex> lock(console.mu);
  const Device* d = console.by_token(bearer_token(req));
  if (!d || d->revoked) {
    send_error(res, 401, "not enrolled or revoked");
    return false;
  }
  const std::string ts_text = req.get_header_value("X-NB-TS");
  char* end = nullptr;
  const long long ts = std::strtoll(ts_text.c_str(), &end, 10);
  std::string sig, pub;
  // An empty text is tested separately, as strtoll would leave end at the NUL and pass it as 0.
  // The window runs both ways: at 1700000000, a stamp of 1699999700 is accepted and 1699999699 is
  // not. The signature covers the header text as received, not the parsed number.
  if (ts_text.empty() || *end || std::llabs(now_seconds() - ts) > 300 ||
      !b64decode(req.get_header_value("X-NB-Sig"), sig) || !b64decode(d->pubkey, pub) ||
      !verify(pub, request_text(d->id, ts_text), sig)) {
    send_error(res, 401, "bad request signature");
    return false;
  }
  return true;
}

// Absent optional fields keep the defaults of ProgramOffer, and a null sha256 counts as absent. On
// false the offer may be half filled, so callers pass a fresh local and drop it.
bool read_program_offer(const Req& req, Res& res, ProgramOffer& o) {
  json body;
  if (!read_object(req, res, body)) return false;
  try {
    o.build = body.at("build").get<std::int64_t>();
    o.file = body.at("file").get<std::string>();
    if (body.contains("version")) o.version = body["version"].get<std::string>();
    if (body.contains("sha256") && !body["sha256"].is_null()) o.sha256 = body["sha256"].get<std::string>();
    if (body.contains("arch")) o.arch = body["arch"].get<std::string>();
    if (body.contains("bad_sig")) o.bad_sig = body["bad_sig"].get<bool>();
  } catch (const std::exception&) {
    send_error(res, 400, "offer needs build (number) and file (text); version, sha256, arch text; bad_sig bool");
    return false;
  }
  return true;
}

// Must be called without the update state's lock. A digest set by the admin is used unchecked
// against the file; if none is set and the file is not published or readable, the offer is still
// signed, with an empty digest.
json signed_program_offer(Console& console, const std::string& kind, const ProgramOffer& o) {
  std::string sha = o.sha256.value_or("");
  if (!o.sha256) {
    UpdateState& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.files.find(o.file);
    std::string bytes;
    if (it != s.files.end() && read_published(it->second, bytes)) sha = sha256_hex(bytes);
  }
  // With bad_sig, build 7 is signed as 8 while the JSON still says 7, so the text an agent
  // rebuilds does not match the signature.
  const std::int64_t signed_build = o.bad_sig ? o.build + 1 : o.build;
  // The kind comes first so that a signature for a tray offer cannot pass as one for an update
  // with the same fields.
  const std::string text = kind + "|windows/" + o.arch + "|" + o.version + "|" + std::to_string(signed_build) + "|" +
                           sha;
  return {{"build", o.build},
          {"file", o.file},
          {"sha256", sha},
          {"sig", b64encode(sign(console.server_key, text))},
          {"version", o.version}};
}

// The handlers keep a reference to console, so it must outlive the server.
void install_update_routes(httplib::Server& server, Console& console) {
  server.Get("/api/v1/agent/update", [&console](const Req& req, Res& res) { offer_route(console, req, res); });
  server.Get("/downloads/([^/]+)", [&console](const Req& req, Res& res) { download_route(console, req, res); });
  server.Post("/admin/update", [](const Req& req, Res& res) { set_offer(req, res); });
  server.Delete("/admin/update", [](const Req&, Res& res) {
    std::lock_guard<std::mutex> lock(state().mu);
    state().offer.reset();
    send_json(res, 200, {{"ok", true}});
  });
  server.Get("/admin/update", [](const Req&, Res& res) {
    std::lock_guard<std::mutex> lock(state().mu);
    send_json(res, 200, summary());
  });
  server.Post("/admin/downloads", [](const Req& req, Res& res) { publish(req, res); });
  server.Post("/admin/download-faults", [](const Req& req, Res& res) { add_download_fault(req, res); });
  server.Delete("/admin/download-faults", [](const Req&, Res& res) {
    std::lock_guard<std::mutex> lock(state().mu);
    // Taken before the clear, which would otherwise make the reported number 0.
    const std::size_t n = state().faults.size();
    state().faults.clear();
    send_json(res, 200, {{"cleared", n}});
  });
}

}  // namespace lab
