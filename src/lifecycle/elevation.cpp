#include "lifecycle/elevation.h"

#include <chrono>
#include <cstdio>

#include "foundation/runner.h"
#include "foundation/text.h"
#include "platform/env.h"

namespace nimbrel {
namespace {

const Tool kNet{"net", ""};

/// Start-Process returns when Windows has the person's answer to its consent prompt; a
/// person may take a while to read it.
constexpr std::chrono::minutes kConsentTimeLimit{10};

bool elevated() { return runTool(kNet, {"session"}, kQueryTimeLimit).status.ok(); }

}  // namespace

std::string powerShellSingleQuoted(const std::string& text) {
  static const char* const kQuotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (size_t i = 0; i < text.size();) {
    size_t quoteLength = 0;
    for (const char* q : kQuotes) {
      const size_t n = std::char_traits<char>::length(q);
      if (text.compare(i, n, q) == 0) quoteLength = n;
    }
    if (quoteLength > 0) {
      out.append(text, i, quoteLength).append(text, i, quoteLength);
      i += quoteLength;
    } else {
      out += text[i++];
    }
  }
  out += '\'';
  return out;
}

std::string elevationCommand(const std::string& programPath) {
  return "Start-Process -FilePath " + powerShellSingleQuoted(programPath) + " -Verb RunAs";
}

Result<Elevation> ensureElevated(const std::string& rightsMessage, const std::string& programPath) {
  if (!platform::getEnv("NIMBREL_SKIP_ELEVATE").empty()) return Elevation::Elevated;
  if (elevated()) return Elevation::Elevated;
  std::printf("%s\n", rightsMessage.c_str());
  std::fflush(stdout);
  auto run = runTool(tools::kPowerShell, {"-NoProfile", "-Command", elevationCommand(programPath)}, kConsentTimeLimit);
  if (!run.status.ok()) {
    const std::string output = trimSpace(run.output);
    return Error("could not ask Windows for administrator rights: " + run.status.message() +
                     (output.empty() ? "" : ": " + output),
                 run.status.error());
  }
  return Elevation::HandedOver;
}

}  // namespace nimbrel
