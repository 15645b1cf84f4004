#include "lifecycle/self_check.h"

#include <functional>
#include <optional>
#include <vector>

#include "foundation/api_client.h"
#include "foundation/config.h"
#include "foundation/device_facts.h"
#include "foundation/json.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "lifecycle/agent_task.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/http.h"
#include "platform/http_send.h"
#include "platform/write_access.h"
#include "protection/blocklist_sync.h"

namespace nimbrel {
namespace {

constexpr size_t kLabelWidth = 44;
/// A health answer is a few bytes; nothing useful is longer.
constexpr size_t kHealthAnswerLimit = 1u << 20;

struct Outcome {
  bool pass = false;
  std::string detail;
};

void printLine(const Output& io, bool pass, const std::string& label, const std::string& detail) {
  io.out << selfCheckLine(pass, label, detail);
  // A report that RUN_SELFTEST or the installer shows must keep its order with the error
  // lines that the checks may log.
  io.out.flush();
}

// Not `call`: the path is outside the API and the check must show that the server answers
// at all, without a token, a signature or a JSON body.
Outcome serverReachable(const Config& config) {
  std::string base = config.server;
  while (!base.empty() && base.back() == '/') base.pop_back();
  platform::HttpRequest request;
  request.url = base + "/healthz";
  request.timeout = callTimeout();
  request.maxBody = kHealthAnswerLimit;
  request.headers.emplace_back("User-Agent", std::string("Nimbrel-Agent/") + kProductVersion);
  platform::HttpResponse response = platform::httpSend(request);
  // Any status counts: a server that names its version is there.
  const std::string version = response.status != 0 ? healthVersion(response.body) : std::string();
  return {!version.empty(), config.server + " version " + version};
}

Outcome signatureAccepted(const Config& config) {
  Json answer;
  CallResult r = call(config, "GET", "/agent/verify", std::nullopt, &answer, true);
  if (!r.status.ok()) return {false, r.status.message()};
  const Json* accepted = findMember(answer, "ok");
  return {accepted && accepted->is_boolean() && accepted->get<bool>(), ""};
}

Outcome blocklistApplied(Config& config) {
  Status err = syncBlocklist(config);
  return {err.ok(), "version " + std::to_string(config.blocklistVersion) + ", " +
                        std::to_string(config.blockedDomains) + " domains " + err.message()};
}

Outcome hostsWritable() {
  const std::string path = hostsPath();
  return {platform::openForAppend(path).ok(), path};
}

Outcome serviceRegistered() {
  std::vector<std::string> planned;  // dry run: the query is only planned and counts as passed
  Status err = sh(planned, OnFailure::Report, tools::kSchtasks, {"/Query", "/TN", kAgentTaskName}, kQueryTimeLimit);
  return {err.ok(), err.message()};
}

// Looked for where the agent starts it (the system folder), not on the search path: a
// netsh that only the search path finds is not one that isolation would run.
Outcome firewallToolPresent() { return {platform::fileExists(toolPath(tools::kNetsh)), tools::kNetsh.name}; }

}  // namespace

std::string selfCheckLine(bool pass, const std::string& label, const std::string& detail) {
  std::string line = pass ? "PASS" : "FAIL";
  line += "  " + label;
  if (label.size() < kLabelWidth) line.append(kLabelWidth - label.size(), ' ');
  return line + " " + detail + "\n";
}

std::string healthVersion(const std::string& body) {
  auto parsed = parseJson(body);
  if (!parsed.ok()) return "";
  const Json* version = findMember(parsed.value, "version");
  return version && version->is_string() ? version->get<std::string>() : std::string();
}

bool selfCheckPassed(const std::string& report) {
  // The closing line starts a line; "10 problem(s)" or a detail that quotes the words is no pass.
  const std::string closing = "0 problem(s).";
  return startsWith(report, closing) || report.find("\n" + closing) != std::string::npos;
}

Status cmdSelfCheck(const Output& io) {
  io.out << "Nimbrel agent " << versionText() << " self-test on " << platform::computerName() << " (windows/"
         << platform::buildArchitecture() << ", " << osVersion() << ")\n\n";
  auto loaded = loadConfig();
  printLine(io, loaded.ok(), "device is enrolled", configPath());
  if (!loaded.ok()) return Error("not enrolled: run setup first");
  Config& config = loaded.value;

  struct Check {
    const char* label;
    std::function<Outcome()> run;
  };
  const std::vector<Check> checks = {
      {"server reachable", [&] { return serverReachable(config); }},
      {"server accepts this device's signature", [&] { return signatureAccepted(config); }},
      {"signed block list downloaded and applied", [&] { return blocklistApplied(config); }},
      {"hosts file is writable (running as admin)", [] { return hostsWritable(); }},
      {"background service is registered", [] { return serviceRegistered(); }},
      {"firewall tool for isolation is present", [] { return firewallToolPresent(); }},
  };
  int problems = 0;
  for (const auto& check : checks) {
    Outcome o = check.run();
    if (!o.pass) ++problems;
    printLine(io, o.pass, check.label, o.detail);
  }
  // Keeps the block-list fields the check changed, as the agent would. A failed save loses
  // only those counters, which the next check-in writes again; the report stands as it is.
  saveConfig(config).ignore();
  io.out << "\n"
         << problems << " problem(s). Copy this whole output to your Nimbrel support contact if anything failed.\n";
  io.out.flush();
  if (problems > 0) return Error("self-test found problems");
  return ok();
}

}  // namespace nimbrel
