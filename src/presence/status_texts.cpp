/*
 * Turns the agent's status file into the wording a user sees. trayText reads and decodes the file,
 * then passes the status, a flag for whether it is usable and the current time to statusTexts.
 * That function reads no file or clock itself; it returns at the first state that applies, from
 * unavailable through removed, isolated and out of contact to protected. The last two also carry
 * the sentence protectLine builds, and every state but the unavailable one ends with the footer.
 */
#include "presence/status_texts.h"

#include <cstdio>

#include "build_settings.h"
#include "foundation/paths.h"
#include "platform/civil_time.h"
#include "platform/clock.h"
#include "platform/path_text.h"
#include "platform/readonly_file.h"

namespace nimbrel {
namespace {

// The agent writes a few hundred bytes; anything far larger is not ours to parse.
constexpr uint64_t kStatusFileLimit = 64 * 1024;

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

const std::string kHeader = "Nimbrel by Dravenor\n\n";

std::string footer(const TrayStatus& s) {
  return "\n\nCompany: " + s.company + "\nNimbrel agent: " + s.version + "\n\nHelp: " + build::kSupportEmail;
}

}  // namespace

std::string statusPath() { return platform::joinPath(statusDir(), names::kStatusFile); }

std::string localScanTime(int64_t unixSeconds) {
  const platform::CivilTime t = platform::localTime(unixSeconds);
  // The month indexes kMonths, so a value outside 1 to 12 gives an empty string instead of a read
  // past the table.
  if (t.month < 1 || t.month > 12) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d %s %04d, %02d:%02d", t.day, kMonths[t.month - 1], t.year, t.hour, t.minute);
  return buf;
}

ProtectLine protectLine(const TrayStatus& s) {
  if (!s.protect) {
    return {std::string("Advanced Protection (antivirus): not included. To add it: ") + build::kSupportEmail, ""};
  }
  std::string sentence = "Advanced Protection (antivirus): ON";
  // Zero or a negative time means no scan has been recorded yet.
  if (s.lastScan <= 0) {
    sentence += ". First scan within a few minutes";
  } else {
    sentence += ". Last scan: " + localScanTime(s.lastScan);
  }
  if (!s.scanAt.empty()) sentence += ". Scheduled scan at " + s.scanAt;
  if (s.threats > 0) sentence += ". " + std::to_string(s.threats) + " threat(s) dealt with";
  // Each optional part brings its own leading ". " and no closing stop, so this one ends the
  // sentence whichever parts were added: "... ON. Last scan: 5 March 2026, 14:07. 2 threat(s)
  // dealt with."
  sentence += ".";
  return {sentence, "Advanced Protection on"};
}

StatusTexts statusTexts(bool available, int64_t nowUnix, const TrayStatus& s) {
  if (!available) {
    return {"Nimbrel: installed",
            kHeader +
                "Nimbrel is installed on this computer and works in the background.\n\nHelp: " + build::kSupportEmail};
  }
  // Tested before isolation and check-in age: a removed computer gets this text even if it is also
  // flagged isolated or its last check-in is old.
  if (s.removed) {
    return {"Nimbrel: protection has ended on this computer",
            kHeader + "This computer was REMOVED from " + s.company +
                "'s Nimbrel protection, so it is no longer protected.\n\nIf this is a mistake, contact " +
                build::kSupportEmail + " or WhatsApp " + build::kSupportPhone + "." + footer(s)};
  }
  if (s.isolated) {
    return {
        "Nimbrel: this computer is isolated by your security team",
        kHeader +
            "Your security team has ISOLATED this computer from the network to keep it safe.\nPlease contact them." +
            footer(s)};
  }
  // Whole minutes cut toward zero; a check-in in the future (clock change) counts as 0. The
  // difference is taken unsigned so that no `last` value can overflow it.
  int64_t minutes = s.last >= nowUnix
                        ? 0
                        : static_cast<int64_t>((static_cast<uint64_t>(nowUnix) - static_cast<uint64_t>(s.last)) / 60);
  ProtectLine protection = protectLine(s);
  std::string detail = "\n" + protection.sentence;
  // Because minutes are cut, 959 seconds count as 15 and still read as protected; 960 seconds make
  // 16 and switch to this text.
  if (minutes > 15) {
    return {"Nimbrel: not connected", kHeader + "Nimbrel has not reached its server for " + std::to_string(minutes) +
                                          " minutes.\nIf you are online and this continues, contact support." + "\n" +
                                          detail + footer(s)};
  }
  // Anything under 60 seconds has been cut to 0 and reads "just now".
  std::string when = minutes <= 0 ? std::string("just now") : std::to_string(minutes) + " minute(s) ago";
  std::string tooltip = "Nimbrel: protected";
  if (!protection.tooltipAddition.empty()) tooltip += " | " + protection.tooltipAddition;
  return {tooltip,
          kHeader + "This computer is protected.\nNimbrel works in the background; there is nothing you need to do.\n" +
              detail + "\nLast check-in: " + when + footer(s)};
}

StatusTexts trayText() {
  TrayStatus status;
  bool available = false;
  // Read as the user from a folder the agent owns, but trusted no further: a link, a FIFO or an
  // oversized file counts as no status.
  auto text = platform::readRegularFile(statusPath(), kStatusFileLimit);
  if (text.ok()) {
    auto decoded = trayStatusFromJson(text.value);
    if (decoded.ok()) {
      status = decoded.value;
      // A file can decode well and still hold no check-in; a zero time would otherwise be shown as
      // decades without contact.
      available = status.last != 0;
    }
  }
  return statusTexts(available, platform::clock().nowUnixSeconds(), status);
}

}  // namespace nimbrel
