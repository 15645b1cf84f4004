#include "removal_api.h"

#include <chrono>
#include <memory>

#include <sodium.h>

#include "http_util.h"

namespace lab {
namespace {

using Req = httplib::Request;
using Res = httplib::Response;

const std::int64_t kPasswordLifetime = 3600;

struct Password {
  std::string code;
  std::int64_t issued = 0;
  bool used = false;
};

/// How the next answers are made; every field stays until changed.
struct AnswerSetting {
  bool refuse = false;             // refuse every password, as for a wrong one
  bool ok = true;                  // the answer's `ok`
  std::int64_t age = 0;            // seconds taken off ts; negative means ahead
  std::optional<std::int64_t> ts;  // a fixed ts instead of now - age
  std::string target;              // sign for this device id instead
  bool bad_sig = false;            // sign ts + 1
  std::string encoding = "url";    // url | padded | standard
};

struct DeviceRemoval {
  std::vector<Password> passwords;
  AnswerSetting answer;
  json checks = json::array();
};

/// Everything here is guarded by Console::mu.
struct RemovalDesk {
  std::map<std::string, DeviceRemoval> devices;
};

std::string bearer_token(const Req& req) {
  const std::string auth = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  return auth.rfind(prefix, 0) == 0 ? auth.substr(prefix.size()) : std::string();
}

std::string remove_text(const std::string& device_id, std::int64_t ts) {
  return "remove-ok|" + device_id + "|" + std::to_string(ts);
}

std::string standard_b64(const std::string& bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(&out[0], out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

bool differs_from_url_safe(const std::string& text) { return text.find_first_of("+/") != std::string::npos; }

/// Signs the confirmation the way the setting asks. For the standard alphabet the time is
/// moved by a second or two until the signature shows a "+" or "/", so that the answer really
/// differs from the agent's alphabet.
json signed_answer(const Console& console, const std::string& device_id, const AnswerSetting& a, std::int64_t ts) {
  const std::string signed_for = a.target.empty() ? device_id : a.target;
  std::string sig;
  for (std::int64_t nudge : {0, -1, 1, -2, 2, -3, 3, -4, 4}) {
    const std::int64_t t = ts + nudge;
    const std::string raw = sign(console.server_key, remove_text(signed_for, a.bad_sig ? t + 1 : t));
    if (a.encoding == "standard") {
      sig = standard_b64(raw);
      if (!differs_from_url_safe(sig)) continue;
    } else if (a.encoding == "padded") {
      sig = b64encode(raw) + std::string((3 - raw.size() % 3) % 3, '=');
    } else {
      sig = b64encode(raw);
    }
    return {{"ok", a.ok}, {"ts", t}, {"sig", sig}};
  }
  return {{"ok", a.ok}, {"ts", ts}, {"sig", sig}};
}

/// The clock the agent reads (time() may lag it by a tick).
std::int64_t precise_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

/// An answer made from the clock starts right after a second begins, so that an agent that
/// checks it within the same second sees exactly the age the test asked for.
void wait_for_next_second(Console& console) {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  const auto into = duration_cast<milliseconds>(since - duration_cast<seconds>(since)).count();
  if (into > 50) console.pause_ms(1000 - into + 20);
}

std::string text_field(const json& body, const char* key) {
  return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

void remove_check(Console& console, RemovalDesk& desk, const Req& req, Res& res) {
  json body;
  if (!read_object(req, res, body)) return;
  std::string device_id;
  AnswerSetting setting;
  {
    std::lock_guard<std::mutex> lock(console.mu);
    Device* d = console.by_token(bearer_token(req));
    if (!d || d->revoked) return send_error(res, 401, "not enrolled or revoked");
    device_id = d->id;
    DeviceRemoval& r = desk.devices[d->id];
    const std::string code = text_field(body, "code");
    json check = {{"account", text_field(body, "account")},
                  {"code", code},
                  {"host", text_field(body, "host")},
                  {"user", text_field(body, "user")},
                  {"received", now_seconds()}};
    Password* match = nullptr;
    for (auto& p : r.passwords)
      if (!code.empty() && p.code == code && !p.used && now_seconds() - p.issued <= kPasswordLifetime) match = &p;
    if (r.answer.refuse || !match) {
      check["accepted"] = false;
      r.checks.push_back(check);
      return send_error(res, 403,
                        r.answer.refuse ? "uninstall password refused by the console"
                                        : "invalid, used or expired uninstall password");
    }
    match->used = true;
    check["accepted"] = true;
    r.checks.push_back(check);
    setting = r.answer;
  }
  if (!setting.ts && setting.age != 0) wait_for_next_second(console);
  const std::int64_t ts = setting.ts ? *setting.ts : precise_now() - setting.age;
  std::lock_guard<std::mutex> lock(console.mu);
  send_json(res, 200, signed_answer(console, device_id, setting, ts));
}

void issue_password(RemovalDesk& desk, Device& d, const json& body, Res& res) {
  Password p;
  p.code = body.value("code", "");
  if (p.code.empty()) p.code = enrolment_code();
  p.issued = now_seconds() - body.value("issued_ago", std::int64_t{0});
  desk.devices[d.id].passwords.push_back(p);
  send_json(res, 200, {{"code", p.code}, {"expires", p.issued + kPasswordLifetime}});
}

json setting_json(const AnswerSetting& a) {
  return {{"refuse", a.refuse},    {"ok", a.ok},
          {"age", a.age},          {"ts", a.ts ? json(*a.ts) : json(nullptr)},
          {"target", a.target},    {"bad_sig", a.bad_sig},
          {"encoding", a.encoding}};
}

void set_answer(RemovalDesk& desk, Device& d, const json& body, Res& res) {
  AnswerSetting& a = desk.devices[d.id].answer;
  const AnswerSetting defaults;
  auto given = [&](const char* key) { return body.contains(key); };
  auto null = [&](const char* key) { return body[key].is_null(); };
  if (given("refuse")) a.refuse = null("refuse") ? defaults.refuse : body["refuse"].get<bool>();
  if (given("ok")) a.ok = null("ok") ? defaults.ok : body["ok"].get<bool>();
  if (given("age")) a.age = null("age") ? defaults.age : body["age"].get<std::int64_t>();
  if (given("ts")) a.ts = null("ts") ? std::nullopt : std::optional<std::int64_t>(body["ts"].get<std::int64_t>());
  if (given("target")) a.target = null("target") ? defaults.target : body["target"].get<std::string>();
  if (given("bad_sig")) a.bad_sig = null("bad_sig") ? defaults.bad_sig : body["bad_sig"].get<bool>();
  if (given("encoding")) {
    const std::string e = null("encoding") ? defaults.encoding : body["encoding"].get<std::string>();
    if (e != "url" && e != "padded" && e != "standard")
      return send_error(res, 400, "encoding must be url, padded or standard");
    a.encoding = e;
  }
  send_json(res, 200, setting_json(a));
}

/// Runs fn on the device named by the first path group, under the lock.
template <class Fn>
httplib::Server::Handler on_device(Console& console, RemovalDesk& desk, Fn fn) {
  return [&console, &desk, fn](const Req& req, Res& res) {
    json body;
    if (req.method == "POST" && !read_object(req, res, body)) return;
    std::lock_guard<std::mutex> lock(console.mu);
    Device* d = console.find(req.matches[1]);
    if (!d) return send_error(res, 404, "no such device");
    try {
      fn(desk, *d, body, res);
    } catch (const json::exception& e) {
      send_error(res, 400, std::string("bad field: ") + e.what());
    }
  };
}

}  // namespace

void install_removal_routes(httplib::Server& server, Console& console) {
  // Lives as long as the routes, which live as long as the server.
  static RemovalDesk* desk = new RemovalDesk();
  server.Post("/api/v1/agent/remove-check",
              [&console](const Req& req, Res& res) { remove_check(console, *desk, req, res); });
  server.Post(R"(/admin/devices/([^/]+)/uninstall-password)", on_device(console, *desk, issue_password));
  server.Post(R"(/admin/devices/([^/]+)/remove-check-answer)", on_device(console, *desk, set_answer));
  server.Get(R"(/admin/devices/([^/]+)/remove-checks)",
             on_device(console, *desk, [](RemovalDesk& k, Device& d, const json&, Res& res) {
               send_json(res, 200, k.devices[d.id].checks);
             }));
}

}  // namespace lab
