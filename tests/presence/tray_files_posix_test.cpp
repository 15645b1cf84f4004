// Entries a reader must not trust, planted where the status icon reads: links, FIFOs and
// folders. A FIFO would block a plain open for ever; a link would lead the reader elsewhere.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/readonly_file.h"
#include "platform/ui_headless.h"
#include "presence/status_texts.h"
#include "presence/tray.h"
#include "presence/tray_files.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

using testing::AgentSandbox;
using testing::FakeClock;

constexpr int64_t kStart = 1772719629;

// The ways an entry can be something other than a regular file at the path the icon reads.
enum class Plant { Fifo, LinkToGoodFile, DanglingLink, Folder };

void plant(Plant kind, const std::string& path, const std::string& goodFile) {
  switch (kind) {
    case Plant::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); break;
    // The target is a valid file on purpose: a reader that followed the link would succeed, and
    // the test would notice.
    case Plant::LinkToGoodFile: ASSERT_EQ(::symlink(goodFile.c_str(), path.c_str()), 0); break;
    case Plant::DanglingLink: ASSERT_EQ(::symlink((goodFile + ".missing").c_str(), path.c_str()), 0); break;
    case Plant::Folder: ASSERT_TRUE(isOk(platform::makeDirs(path))); break;
  }
}

struct PlantCase {
  const char* name;
  Plant kind;
};
const PlantCase kPlants[] = {
    {"FIFO", Plant::Fifo},
    {"link to a good file", Plant::LinkToGoodFile},
    {"dangling link", Plant::DanglingLink},
    {"folder", Plant::Folder},
};

TEST(TrayFilesPosix, PlantedNotifyEntriesAreSkippedWithoutWaiting) {
  for (const auto& c : kPlants) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each kind, because the entry planted in the round before would still
    // occupy the path and mkfifo or symlink would fail.
    AgentSandbox sandbox;
    FakeClock clock(kStart);
    const std::string good = sandbox.dir.file("good.json");
    // The record is stamped with the icon's start time, so it would be shown as a balloon if the
    // link to it were followed.
    ASSERT_TRUE(isOk(platform::writeFile(
        good, dumpCompact(notifyRecordToJson({kStart * 1000000000LL, "T", "M", "info", ""})), 0644)));
    plant(c.kind, trayNotifyPath(), good);
    platform::HeadlessUi ui;
    StatusIcon icon(ui);
    clock.advance(std::chrono::seconds(5));
    // Getting past this call is part of the test: opening a FIFO that has no writer in the plain
    // way would hang here.
    icon.onTimer();
    EXPECT_TRUE(ui.balloons().empty());
    EXPECT_FALSE(readNotifyForTray().ok());
  }
}

// A refused entry counts like a missing status file: the icon falls back to its installed text.
TEST(TrayFilesPosix, PlantedStatusEntriesGiveTheInstalledTexts) {
  for (const auto& c : kPlants) {
    SCOPED_TRACE(c.name);
    AgentSandbox sandbox;
    TrayStatus s;
    s.last = kStart;
    const std::string good = sandbox.dir.file("good.json");
    ASSERT_TRUE(isOk(platform::writeFile(good, dumpCompact(trayStatusToJson(s)), 0644)));
    plant(c.kind, statusPath(), good);
    EXPECT_EQ(trayText().tooltip, "Nimbrel: installed");
  }
}

TEST(TrayFilesPosix, ReadRegularFileLimits) {
  testing::TempDir dir;
  const std::string path = dir.file("f");
  ASSERT_TRUE(isOk(platform::writeFile(path, std::string(100, 'x'))));
  // The limit is inclusive: 100 bytes pass with a limit of 100. With 99 the read fails instead of
  // returning a shortened text.
  EXPECT_EQ(platform::readRegularFile(path, 100).value, std::string(100, 'x'));
  EXPECT_FALSE(platform::readRegularFile(path, 99).ok());
  EXPECT_TRUE(platform::readRegularFile(dir.file("missing"), 100).status.is(ErrorKind::NotFound));
}

TEST(TrayFilesPosix, ReplyGoesPastAPlantedLinkUnderItsName) {
  AgentSandbox sandbox;
  FakeClock clock(kStart);
  ASSERT_TRUE(isOk(platform::makeDirs(repliesPath())));
  const std::string victim = sandbox.dir.file("victim");
  ASSERT_TRUE(isOk(platform::writeFile(victim, "precious")));
  // A reply is named after the current time in nanoseconds. The fake clock makes that name known
  // beforehand, so the link can sit exactly where the reply will go.
  const std::string name = std::to_string(kStart * 1000000000LL) + ".json";
  ASSERT_EQ(::symlink(victim.c_str(), platform::joinPath(repliesPath(), name).c_str()), 0);
  ASSERT_TRUE(isOk(writeRestartReply("restart now", "cmd-1")));
  EXPECT_EQ(platform::readFile(victim).value, "precious");
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and report the victim, which is a
  // regular file too. A regular file here means that the reply took the link's place.
  ASSERT_EQ(::lstat(platform::joinPath(repliesPath(), name).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(platform::readFile(platform::joinPath(repliesPath(), name)).value,
            "{\"choice\":\"restart now\",\"id\":\"cmd-1\"}");
}

}  // namespace
}  // namespace nimbrel
