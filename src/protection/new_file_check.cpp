#include "protection/new_file_check.h"

#include <algorithm>
#include <string_view>

#include "foundation/runner.h"
#include "foundation/switches.h"
#include "foundation/text.h"
#include "platform/civil_time.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "protection/defender.h"
#include "protection/defender_powershell.h"
#include "protection/file_kinds.h"
#include "protection/file_sha256.h"
#include "protection/protect_files.h"
#include "protection/protect_schedule.h"
#include "protection/protection_state.h"
#include "protection/quarantine.h"
#include "protection/trap_name.h"
#include "protection/user_notice.h"

namespace nimbrel {
namespace {

constexpr std::chrono::milliseconds kPauseBeforeHash{5};
// One file's custom scan takes seconds; the bound only keeps a hung PowerShell from holding
// the check for ever.
constexpr std::chrono::minutes kCustomScanLimit{5};
const char* const kKnownMalware = "Known malware (matches a confirmed malware fingerprint)";

struct Walk {
  const platform::StopToken& stop;
  int budget = kHashBudget;
  std::string today;
  std::vector<std::string> programs;
  size_t warned = 0;  ///< warnings shown one by one in this pass
  size_t unsaid = 0;  ///< trap files beyond those, told in one summary at the end
};

/// True when the finding was kept for the report. Anyone can make trap files by the thousand:
/// beyond the limit a warning is still counted in `threats`, but no longer listed.
bool keepWarning(ProtectState& state, Detection d) {
  const auto warnings = std::count_if(state.pending.begin(), state.pending.end(),
                                      [](const Detection& p) { return p.engine == "Nimbrel" && p.action == "warned"; });
  if (static_cast<size_t>(warnings) >= kPendingWarningsLimit) return false;
  state.pending.push_back(std::move(d));
  return true;
}

std::string checkKey(const platform::UserFile::Facts& f) {
  return std::to_string(f.size) + "|" + std::to_string(f.modifiedUnix);
}

void examine(Walk& walk, platform::UserFile& file, const std::string& path) {
  auto facts = file.facts();
  if (!facts.ok() || facts.value.size < 1 || facts.value.size > kMaxExaminedBytes) return;
  const std::string key = checkKey(facts.value);
  // Test and record in one locked step: two checks running at once never both take this form.
  const bool seen = protection().update([&](ProtectShared& s) {
    auto& slot = s.state.checked[path];
    if (slot == key) return true;
    slot = key;
    if (s.state.day != walk.today) {
      s.state.day = walk.today;
      s.state.filesToday = 0;
    }
    ++s.state.filesToday;
    return false;
  });
  if (seen) return;

  --walk.budget;
  if (platform::clock().waitFor(walk.stop, kPauseBeforeHash)) return;
  auto digest = fileSHA256(file);
  if (!digest.ok()) return;  // stays in `checked` until the file changes
  const std::string sha = digest.value;

  if (protection().read([&](const ProtectShared& s) { return s.fingerprints.contains(sha); })) {
    quarantineOpened(file, path, "Nimbrel", kKnownMalware, sha);
    return;
  }

  const std::string name = platform::baseName(path);
  const std::string reason = trapName(name);
  if (!reason.empty()) {
    const bool warnedNow = protection().update([&](ProtectShared& s) {
      auto it = s.state.warned.find(path);
      if (it != s.state.warned.end() && it->second == key) return false;
      if (s.state.warned.size() > kWarnedLimit) s.state.warned.clear();
      s.state.warned[path] = key;
      keepWarning(s.state, {platform::clock().nowUnixSeconds(), "Nimbrel", "Suspicious file name: " + reason, path,
                            "warned", sha});
      ++s.state.threats;
      return true;
    });
    // The name is the file owner's words: it goes to the owner's sessions only, and a pass
    // shows a few such boxes at most; the rest are told in one summary without names.
    if (warnedNow && walk.warned >= kWarningsPerPass) {
      ++walk.unsaid;
    } else if (warnedNow) {
      ++walk.warned;
      tellSessions("Nimbrel warning: do not open this file",
                   "\"" + name + "\" looks like a trap: " + reason +
                       ". Do not open it. Your security team has been told and will check it.",
                   file.ownerSessions());
    }
  }
  if (isProgramExtension(extensionOf(name))) walk.programs.push_back(path);
}

/// Files of `folder` and of its folders down to kMaxFolderDepth levels, in name order. Links,
/// junctions and special files are never entered or read: the folder belongs to a user.
void walkFolder(Walk& walk, const platform::UserFolder& folder, int depth) {
  auto listing = folder.list();
  if (!listing.ok()) return;
  for (const auto& e : listing.value.entries) {
    if (walk.budget <= 0 || walk.stop.stopRequested()) return;
    const std::string path = platform::joinPath(folder.path(), e.name);
    if (e.kind == platform::UserFolder::EntryKind::Folder) {
      if (depth + 1 > kMaxFolderDepth) continue;
      auto sub = folder.openFolder(e.name);
      if (sub.ok()) walkFolder(walk, sub.value, depth + 1);
    } else if (e.kind == platform::UserFolder::EntryKind::File) {
      auto file = folder.openForReading(e.name);
      if (file.ok()) examine(walk, file.value, path);
    }
  }
}

void customScan(const std::string& path, const platform::StopToken& stop) {
  powershell(customScanScript(path), platform::RunLimit::after(kCustomScanLimit, stop.asRequest()))
      .status.ignore();  // the script swallows Defender's own errors; a missing Defender changes nothing here
}

}  // namespace

std::vector<std::string> scanFolders() {
  const std::string list = platform::getEnv(switches::kScanDirs);
  if (!list.empty()) return split(list, ";");
  std::vector<std::string> out;
  const std::string users = platform::getEnv("SystemDrive") + std::string(1, platform::pathSeparator()) + "Users";
  auto profiles = platform::listDir(users);
  if (!profiles.ok()) return out;
  for (const auto& p : profiles.value) {
    for (const char* sub : {"Downloads", "Desktop"}) {
      const std::string folder = platform::joinPath(platform::joinPath(users, p), sub);
      auto info = platform::fileInfo(folder);
      if (info && info->isDirectory) out.push_back(folder);
    }
  }
  return out;
}

void checkNewFiles(const Config&, const platform::StopToken& stop) {
  Walk walk{stop, kHashBudget, dateText(platform::localTime(platform::clock().nowUnixSeconds())), {}};
  for (const auto& root : scanFolders()) {
    if (walk.budget <= 0 || stop.stopRequested()) break;
    auto folder = platform::UserFolder::open(root);
    if (folder.ok()) walkFolder(walk, folder.value, 0);
  }
  if (walk.unsaid > 0) {
    tellUser("Nimbrel warning: do not open these files",
             std::to_string(walk.unsaid) +
                 " more files in Downloads or Desktop folders look like traps. Do not open "
                 "files you did not expect. Your security team has been told and will check them.");
  }
  if (!walk.programs.empty() && !stop.stopRequested()) {
    // The rest are not looked at again until they change.
    for (size_t i = 0; i < walk.programs.size() && i < kCustomScansPerCheck && !stop.stopRequested(); ++i)
      customScan(walk.programs[i], stop);
    collectDefender(stop);
  }
  writeProtectState(protection().update([](ProtectShared& s) { return encodeProtectState(s.state); }));
}

}  // namespace nimbrel
