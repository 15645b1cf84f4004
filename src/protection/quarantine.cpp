#include "protection/quarantine.h"

#include <cstdio>
#include <mutex>

#include "base/names.h"
#include "foundation/agent_events.h"
#include "foundation/agent_folders.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/folder_rights.h"
#include "platform/path_text.h"
#include "protection/file_sha256.h"
#include "protection/protect_files.h"
#include "protection/protection_state.h"
#include "protection/user_notice.h"

namespace nimbrel {
namespace {

std::function<void()>& beforeMove() {
  static std::function<void()> hook;  // tests only; set before any quarantine runs
  return hook;
}

Json recordOf(int64_t at, const std::string& engine, const std::string& from, const std::string& sha256,
              const std::string& threat) {
  Json j = Json::object();  // keys in alphabetical order
  j["at"] = at;
  j["engine"] = engine;
  j["from"] = from;
  j["sha256"] = sha256;
  j["threat"] = threat;
  return j;
}

/// Moves (or, across volumes, copies and deletes) the opened file into the quarantine folder.
bool moveAway(platform::UserFile& file, const platform::UserFolder& target, const std::string& name) {
  if (file.moveTo(target, name).ok()) return true;
  // Through the handle that was hashed, so the copy is the file that matched.
  auto content = file.read(kMaxExaminedBytes);
  if (!content.ok()) return false;
  auto copy = target.openForWriting(name, 0600);
  if (!copy.ok() || !copy.value.overwrite(content.value).ok() || !copy.value.flush().ok()) return false;
  // Deletes the file that was opened, never one that took its name since.
  return file.remove().ok();
}

void record(const std::string& path, const std::string& engine, const std::string& threat, const std::string& sha256,
            const std::string& outcome) {
  protection().update([&](ProtectShared& s) {
    s.state.pending.push_back({platform::clock().nowUnixSeconds(), engine, threat, path, outcome, sha256});
    ++s.state.threats;
  });
  logLine("protection: " + engine + ": " + outcome + " " + path);
  reportEvent(events::kQuarantine, {engine, outcome, path});
  const std::string name = platform::baseName(path);
  if (outcome == "quarantined") {
    tellUser("Nimbrel removed a dangerous file",
             "\"" + name +
                 "\" is known malware and was moved to quarantine before it could harm this computer. "
                 "There is nothing you need to do.");
  } else {
    tellUser("Nimbrel found a dangerous file",
             "\"" + name +
                 "\" is known malware. Do not open it. Your security team has been told and will contact you.");
  }
}

}  // namespace

std::string quarantinedName(int64_t unixNanos, const std::string& sha256) {
  return std::to_string(unixNanos) + "-" + sha256.substr(0, 12) + ".quarantined";
}

void setBeforeQuarantineMoveForTesting(std::function<void()> hook) { beforeMove() = std::move(hook); }
bool beforeQuarantineMoveSetForTesting() { return static_cast<bool>(beforeMove()); }

void quarantineOpened(platform::UserFile& file, const std::string& path, const std::string& engine,
                      const std::string& threat, const std::string& given) {
  ensureQuarantineFolder().ignore();  // a missing folder makes the outcome "failed" below
  std::string sha256 = given;
  if (sha256.empty()) {
    auto computed = fileSHA256(file);
    if (computed.ok()) sha256 = computed.value;
  }
  const std::string folderPath = protectFile(names::kQuarantine);
  const std::string name = quarantinedName(platform::clock().nowUnixNanos(), sha256);
  const std::string target = platform::joinPath(folderPath, name);
  if (beforeMove()) beforeMove()();
  bool moved = false;
  if (auto folder = platform::UserFolder::open(folderPath); folder.ok()) moved = moveAway(file, folder.value, name);
  // The moved file keeps its old rights on Windows (its owner could still open it by path).
  if (platform::fileExists(target)) platform::applyPrivateFileRights(target).ignore();  // the folder itself is private
  platform::replaceFileAtomically(
      target + names::kQuarantineRecordExtension,
      dumpCompact(recordOf(platform::clock().nowUnixSeconds(), engine, path, sha256, threat)), 0600,
      false)
      .ignore();  // the finding itself is recorded below and reported
  record(path, engine, threat, sha256, moved ? "quarantined" : "failed");
}

void quarantine(const std::string& path, const std::string& engine, const std::string& threat,
                const std::string& sha256) {
  auto folder = platform::UserFolder::open(platform::dirName(path));
  auto file = folder.ok() ? folder.value.openForReading(platform::baseName(path))
                          : Result<platform::UserFile>(folder.status.error());
  if (!file.ok()) {
    record(path, engine, threat, sha256, "failed");
    return;
  }
  quarantineOpened(file.value, path, engine, threat, sha256);
}

}  // namespace nimbrel
