/*
 * Lets an admin set, read and withdraw one offer of the status icon program, and hands it, signed,
 * to enrolled devices that ask. Request checks, body parsing and signing are borrowed from the
 * update code; only the current offer and a counter live here, in memory under their own mutex.
 */
#include "tray_api.h"

#include <mutex>
#include <optional>

#include "http_util.h"
#include "update_api.h"

namespace lab {
namespace {

using Req = httplib::Request;
using Res = httplib::Response;

/// The offer and how often agents asked for it; one lock, held briefly.
struct TrayState {
  std::mutex mu;
  std::optional<ProgramOffer> offer;
  std::int64_t offers_served = 0;
};

TrayState& state() {
  static TrayState s;
  return s;
}

void offer_route(Console& console, const Req& req, Res& res) {
  if (!signed_by_device(console, req, res)) return;
  std::optional<ProgramOffer> offer;
  {
    // The offer is copied so that this lock is released before signing, which may take the update
    // state's lock and read a file. Requests that find no offer are not counted.
    std::lock_guard<std::mutex> lock(state().mu);
    offer = state().offer;
    if (offer) ++state().offers_served;
  }
  if (!offer) return send_error(res, 404, "no status icon offered");
  send_json(res, 200, signed_program_offer(console, "agent-tray", *offer));
}

void set_offer(const Req& req, Res& res) {
  ProgramOffer offer;
  // Parsing comes before the lock, and a bad body leaves the previous offer in place.
  if (!read_program_offer(req, res, offer)) return;
  std::lock_guard<std::mutex> lock(state().mu);
  state().offer = offer;
  send_json(res, 200, {{"ok", true}});
}

// The caller must hold the state's mutex; it is not recursive, so locking again here would hang.
json summary() {
  TrayState& s = state();
  json offer = nullptr;
  if (s.offer) offer = {{"build", s.offer->build}, {"file", s.offer->file}, {"version", s.offer->version}};
  return {{"offer", offer}, {"offers_served", s.offers_served}};
}

}  // namespace

void install_tray_routes(httplib::Server& server, Console& console) {
  server.Get("/api/v1/agent/tray", [&console](const Req& req, Res& res) { offer_route(console, req, res); });
  server.Post("/admin/tray", [](const Req& req, Res& res) { set_offer(req, res); });
  server.Delete("/admin/tray", [](const Req&, Res& res) {
    std::lock_guard<std::mutex> lock(state().mu);
    state().offer.reset();
    send_json(res, 200, {{"ok", true}});
  });
  server.Get("/admin/tray", [](const Req&, Res& res) {
    std::lock_guard<std::mutex> lock(state().mu);
    send_json(res, 200, summary());
  });
}

}  // namespace lab
