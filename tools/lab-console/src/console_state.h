// Everything the lab console remembers: enrolment codes, devices and what
// each device sent, queued commands, block lists, heartbeat-answer settings
// and scripted faults. One mutex guards it all; handlers hold it briefly and
// never while they sleep or send.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "signing.h"

namespace lab {

using json = nlohmann::json;

std::int64_t now_seconds();

struct QueuedCommand {
  std::string id, type, payload;
  bool forge = false;    // sign a different payload than the one sent
  std::string target;    // sign for this device id instead
  std::int64_t age = 0;  // seconds taken off ts at delivery
};

struct BlocklistSetting {
  std::int64_t version = 0;
  std::vector<std::string> domains;
  bool bad_sig = false;                                 // sign another text
  std::optional<std::vector<std::string>> digest_over;  // sign this list's digest
};

struct AnswerSetting {
  std::optional<std::int64_t> blocklist_version;  // else the block list's own
  std::int64_t agent_build = 0;
  json protect = json::object();
  std::optional<std::string> tenant;  // else the device's company
};

struct Device {
  std::string id, token, pubkey;  // pubkey as sent (base64 text)
  std::string company, hostname, user, os, os_version, agent_version, kind;
  std::int64_t enrolled = 0;
  bool revoked = false;
  json last_heartbeat;  // whole body of the latest heartbeat
  std::int64_t heartbeats = 0, last_heartbeat_at = 0;
  std::vector<std::string> heartbeat_versions;     // agent_version of each heartbeat, the last 50
  std::vector<std::int64_t> heartbeat_blocklists;  // blocklist_version of each heartbeat, the last 50
  std::int64_t blocklist_fetches = 0;
  std::int64_t faulted = 0;  // API requests of this device that a fault answered
  std::vector<QueuedCommand> queue;
  json sent = json::array();     // commands as delivered, with their sig
  json results = json::array();  // command results in arrival order
  json tamper = json::array();
  BlocklistSetting blocklist;
  AnswerSetting answer;
};

struct Code {
  std::string code, company, used_by;
  std::int64_t created = 0, used_at = 0;
};

struct Fault {
  std::string id;
  std::string path;    // below /api/v1; "*" = every path
  std::string device;  // "" = any caller
  std::string mode;    // revoked | bad-gateway | empty | slow | oversize | status | drip | redirect
  int status = 200;
  std::string location;       // redirect: the Location header
  bool drip_headers = false;  // drip: one byte at a time from the status line on, else from the body on
  std::int64_t interval_ms = 1000;
  std::string body, content_type = "application/json";
  std::int64_t seconds = 0;
  std::size_t size = 17u << 20;
  bool pad_after = false;
  double share = 1.0;           // fraction of matching requests it answers, drawn at random
  std::int64_t remaining = -1;  // -1: until cleared
  std::int64_t hits = 0;
};

json to_json(const Device& d);  // full record
json summary_json(const Device& d);
json to_json(const Code& c);
json to_json(const Fault& f);
/// Reads an admin fault description; returns an error text, empty when fine.
std::string fault_from_json(const json& j, Fault& f);
json default_protect();

class Console {
 public:
  std::mutex mu;
  KeyPair server_key;
  std::map<std::string, Device> devices;
  std::map<std::string, Code> codes;
  std::vector<Fault> faults;
  std::string witness_url;         // the second listener, which only records what reaches it
  json witnessed = json::array();  // {"method","path","headers"} of every request it got
  std::int64_t next_command = 1, next_fault = 1;
  std::string state_file;
  std::mt19937_64 random{std::random_device{}()};  // fault shares

  /// Callers hold mu. Loads devices, codes, counters and the server seed.
  bool load(std::string& error, bool keep_key);
  /// Callers hold mu. Atomic replace; failures are logged, never fatal.
  void save();

  Device* find(const std::string& id);
  /// Any device with this bearer token, revoked or not.
  Device* by_token(const std::string& token);
  /// Takes the first fault that matches (and, with a share below 1, is drawn) and counts it down.
  std::optional<Fault> take_fault(const std::string& path, const std::string& device);

  /// Sleeps up to the given time; returns early (false) when stopping.
  bool pause(std::int64_t seconds);
  bool pause_ms(std::int64_t milliseconds);
  void request_stop();

 private:
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

}  // namespace lab
