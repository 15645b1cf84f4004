/*
 * Implements two command-line modes: a client that turns one verb into one HTTP call to the admin
 * routes, and offline helpers that make keys and make or check signatures. build_call maps the
 * words to a method, path and body, then run_admin_cli sends them and prints the answer. The
 * helpers read "--name value" pairs and use the same signing functions as the agent routes.
 * Results go to stdout and complaints to stderr; the exit status is 0 for success, 1 for a failed
 * call or invalid signature and 2 for wrong usage.
 */
#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "signing.h"

namespace lab {
namespace {

using json = nlohmann::json;

const char kAdminUsage[] =
    "usage: lab-console admin [--url http://127.0.0.1:PORT] VERB ARGS...\n"
    "  (the address may also come from LAB_CONSOLE_URL)\n"
    "verbs:\n"
    "  code COMPANY [CODE]            issue an enrolment code\n"
    "  codes                          list codes\n"
    "  devices                        list devices\n"
    "  device ID                      full device record\n"
    "  company ID NAME                move a device to another company\n"
    "  command ID TYPE [PAYLOAD]      queue a signed command\n"
    "  notify ID TITLE MESSAGE        queue SHOW_NOTIFICATION\n"
    "  blocklist ID VERSION [DOMAIN...]  set the device's block list\n"
    "  answer ID JSON                 set heartbeat-answer fields\n"
    "  revoke ID | unrevoke ID | remove ID\n"
    "  fault JSON | faults | clear-faults\n"
    "  server-key\n"
    "  raw METHOD PATH [JSON]         any admin call\n";

// One admin request; a null body means that no JSON is sent.
struct Call {
  std::string method, path;
  json body;
};

// Returns false for an unknown verb or a wrong number of words. Malformed JSON arguments throw
// instead, and run_admin_cli reports them.
bool build_call(const std::vector<std::string>& a, Call& c) {
  const std::string verb = a.empty() ? "" : a[0];
  const std::size_t n = a.size();
  // Reads a[1], so it may be called only where the branch has already checked the word count.
  auto dev = [&](const std::string& tail) { return "/admin/devices/" + a[1] + tail; };
  if (verb == "code" && (n == 2 || n == 3)) {
    c = {"POST", "/admin/codes", {{"company", a[1]}}};
    if (n == 3) c.body["code"] = a[2];
  } else if (verb == "codes" && n == 1) c = {"GET", "/admin/codes", nullptr};
  else if (verb == "devices" && n == 1) c = {"GET", "/admin/devices", nullptr};
  else if (verb == "device" && n == 2) c = {"GET", dev(""), nullptr};
  else if (verb == "company" && n == 3) c = {"POST", dev(""), {{"company", a[2]}}};
  else if (verb == "command" && (n == 3 || n == 4))
    c = {"POST", dev("/commands"), {{"type", a[2]}, {"payload", n == 4 ? a[3] : ""}}};
  else if (verb == "notify" && n == 4)
    c = {"POST",
         dev("/commands"),
         {{"type", "SHOW_NOTIFICATION"}, {"payload", json{{"Title", a[2]}, {"Message", a[3]}}.dump()}}};
  else if (verb == "blocklist" && n >= 3) {
    // The whole word must be a number: "12x" stops at the x and is refused. Empty text needs its
    // own test, because there too the end pointer rests on the terminator.
    char* end = nullptr;
    const long long version = std::strtoll(a[2].c_str(), &end, 10);
    if (a[2].empty() || *end) return false;
    // With no domains after the version the range is empty, which clears the device's list.
    c = {"POST",
         dev("/blocklist"),
         {{"version", version}, {"domains", std::vector<std::string>(a.begin() + 3, a.end())}}};
  } else if (verb == "answer" && n == 3) c = {"POST", dev("/heartbeat-answer"), json::parse(a[2])};
  else if (verb == "revoke" && n == 2) c = {"POST", dev("/revoke"), {{"revoked", true}}};
  else if (verb == "unrevoke" && n == 2) c = {"POST", dev("/revoke"), {{"revoked", false}}};
  else if (verb == "remove" && n == 2) c = {"DELETE", dev(""), nullptr};
  else if (verb == "fault" && n == 2) c = {"POST", "/admin/faults", json::parse(a[1])};
  else if (verb == "faults" && n == 1) c = {"GET", "/admin/faults", nullptr};
  else if (verb == "clear-faults" && n == 1) c = {"DELETE", "/admin/faults", nullptr};
  else if (verb == "server-key" && n == 1) c = {"GET", "/admin/server-key", nullptr};
  else if (verb == "raw" && (n == 3 || n == 4)) c = {a[1], a[2], n == 4 ? json::parse(a[3]) : json(nullptr)};
  else return false;
  return true;
}

/// Reads `--name value` pairs into a map; false on a stray word.
bool read_options(const std::vector<std::string>& args, std::map<std::string, std::string>& out) {
  // Goes two words at a time, so a name without a value fails. A repeated name keeps its last
  // value.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (args[i].rfind("--", 0) != 0 || i + 1 >= args.size()) return false;
    out[args[i].substr(2)] = args[i + 1];
  }
  return true;
}

// The size counts the decoded bytes, not the base64 characters.
bool decode_key(const std::string& text, std::size_t size, std::string& out) {
  return b64decode(text, out) && out.size() == size;
}

}  // namespace

int run_admin_cli(const std::vector<std::string>& args) {
  std::vector<std::string> rest = args;
  const char* env = std::getenv("LAB_CONSOLE_URL");
  std::string url = env ? env : "";
  // --url is recognised only as the first word and wins over the environment variable.
  if (rest.size() >= 2 && rest[0] == "--url") {
    url = rest[1];
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  Call call;
  try {
    if (url.empty() || !build_call(rest, call)) {
      std::cerr << kAdminUsage;
      return 2;
    }
  } catch (const json::exception& e) {
    std::cerr << "lab-console: not JSON: " << e.what() << "\n";
    return 2;
  }
  httplib::Client client(url);
  client.set_read_timeout(60, 0);
  const std::string body = call.body.is_null() ? "" : call.body.dump();
  // Only "raw" can bring in another method; the check comes before anything is sent.
  if (call.method != "GET" && call.method != "POST" && call.method != "DELETE") {
    std::cerr << "lab-console: method must be GET, POST or DELETE\n";
    return 2;
  }
  httplib::Result r = call.method == "GET"    ? client.Get(call.path)
                      : call.method == "POST" ? client.Post(call.path, body, "application/json")
                                              : client.Delete(call.path, body, "application/json");
  // True only when no HTTP answer arrived at all; an error status still gives a result and is
  // handled below.
  if (!r) {
    std::cerr << "lab-console: cannot reach " << url << ": " << httplib::to_string(r.error()) << "\n";
    return 1;
  }
  // Parsing without exceptions lets an answer that is not JSON be printed as it came. The body is
  // printed for error statuses too, before the exit status reports them.
  const json answer = json::parse(r->body, nullptr, false);
  std::cout << (answer.is_discarded() ? r->body : answer.dump(2)) << "\n";
  return r->status >= 200 && r->status < 300 ? 0 : 1;
}

int run_helper(const std::string& word, const std::vector<std::string>& args) {
  std::map<std::string, std::string> opt;
  // The outcome is judged only inside a known word's branch, so an unknown word gives -1 whatever
  // its options look like.
  const bool options_ok = read_options(args, opt);
  std::string seed, pub, sig;
  if (word == "keygen") {  // a device key: {"seed":..., "public_key":...}
    // A seed that is given but malformed is an error, not a reason to fall back to a random key. A
    // given seed yields the key pair built from it.
    if (!options_ok || (opt.count("seed") && !decode_key(opt["seed"], 32, seed))) {
      std::cerr << "usage: lab-console keygen [--seed B64]\n";
      return 2;
    }
    const KeyPair k = opt.count("seed") ? keypair_from_seed(seed) : new_keypair();
    std::cout << json{{"seed", b64encode(k.seed)}, {"public_key", b64encode(k.public_key)}}.dump() << "\n";
    return 0;
  }
  if (word == "sign-request") {  // the X-NB-Sig value for device + ts
    // Looking up an absent option yields an empty text, so missing and empty values are refused
    // alike.
    if (!options_ok || !decode_key(opt["seed"], 32, seed) || opt["device"].empty() || opt["ts"].empty()) {
      std::cerr << "usage: lab-console sign-request --seed B64 --device ID --ts N\n";
      return 2;
    }
    // This is the text request_signed rebuilds, so the same ts characters must be sent in X-NB-TS.
    std::cout << b64encode(sign(keypair_from_seed(seed), request_text(opt["device"], opt["ts"]))) << "\n";
    return 0;
  }
  if (word == "verify") {  // exit 0 when SIG is a valid signature of MESSAGE
    // The message is tested for presence only, so an empty one can be checked.
    if (!options_ok || !opt.count("message") || !decode_key(opt["public-key"], 32, pub)) {
      std::cerr << "usage: lab-console verify --public-key B64 --message TEXT --sig B64\n";
      return 2;
    }
    // A signature that does not decode counts as invalid, with exit status 1, not as wrong usage.
    const bool ok = b64decode(opt["sig"], sig) && verify(pub, opt["message"], sig);
    std::cout << (ok ? "valid" : "invalid") << "\n";
    return ok ? 0 : 1;
  }
  return -1;
}

}  // namespace lab
