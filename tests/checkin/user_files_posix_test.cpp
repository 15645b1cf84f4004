// Every reader and writer of the folders other accounts can write, against what such an account
// can plant there. Runs as root (as in CI); the planting is done by the unprivileged account
// "nobody", and every reader or writer runs in a child process, so a hang or a crash is seen
// as such instead of stopping the suite.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "checkin/diagnostics.h"
#include "checkin/run_loop.h"
#include "checkin/user_files_delivery.h"
#include "foundation/config.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/shared_file.h"
#include "foundation/tamper_note.h"
#include "foundation/user_files.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

const std::string kVictimText = "a file outside the folder: it must stay as it is\n";
constexpr auto kHangLimit = std::chrono::seconds(20);

enum class Plant { LinkToOutsideFile, FolderIsLink, OtherAccountsFile, Fifo, HardLink, SparseTenGiB };

const char* nameOf(Plant p) {
  switch (p) {
    case Plant::LinkToOutsideFile: return "symbolic link to a file outside";
    case Plant::FolderIsLink: return "the folder is a symbolic link";
    case Plant::OtherAccountsFile: return "a file of another account";
    case Plant::Fifo: return "FIFO";
    case Plant::HardLink: return "hard link to a file outside (2 links)";
    case Plant::SparseTenGiB: return "10 GiB sparse file";
  }
  return "";
}

struct Observed {
  std::string output;        ///< the child's error stream (log lines) and its "RESULT" line
  bool entryIsOurs = false;  ///< the name now holds a regular file with one link owned by this account
  bool entryExists = false;
  std::string entryText;  ///< content of that file when it is ours and small
};

enum class Role {
  Writer,     ///< writes in place: a planted entry is replaced, never written through
  StateSave,  ///< temporary file and rename: the name ends up as a new file of ours
  Deliverer,  ///< reads then deletes: a planted entry is removed, never followed
  LogReader,  ///< reads the tail only, deletes nothing
};

struct Consumer {
  const char* name;
  std::string folder;  ///< below the data folder: "" or "replies"
  std::string file;
  Role role;
  std::string ownContent;            ///< what a planted "file of another account" holds
  std::function<std::string()> act;  ///< runs in the child; its return value is the RESULT line
};

std::string resultOf(const Status& s) { return s.ok() ? "ok" : "error " + s.message(); }

passwd* unprivileged() { return ::getpwnam("nobody"); }

/// Runs `work` as the account nobody in a child process; true when it did all of it.
bool asNobody(const std::function<bool()>& work) {
  passwd* pw = unprivileged();
  pid_t pid = ::fork();
  if (pid == 0) {
    bool done = ::setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) == 0 &&
                ::setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) == 0 && work();
    ::_exit(done ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// Runs `act` in a child with its error stream captured; fails on a hang or a crash.
std::string runInChild(const std::function<std::string()>& act) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    std::string result = "RESULT " + act() + "\n";
    ::write(2, result.data(), result.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "hung for " << kHangLimit.count() << " s";
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child crashed: " << out;
  return out;
}

bool writeText(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

class PlantedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the planted files are made by the account nobody";
    if (!unprivileged()) GTEST_SKIP() << "no account named nobody to plant files with";
  }
};

TEST_F(PlantedFiles, ReadersAndWritersNeverFollowRefuseOrBoundAndLog) {
  Config config;
  config.server = "http://127.0.0.1:1";  // loopback, nothing listens: reports fail at once
  config.tenant = "Acme";
  const std::string written = "written by the agent";
  const Consumer consumers[] = {
      {"reply file", "replies", "1700000000000000001.json", Role::Deliverer, R"({"id":"c1","choice":"now"})",
       [&] {
         deliverReplies(config);
         return std::string("done");
       }},
      {"tamper.txt, sent by the check-in", "", "tamper.txt", Role::Deliverer, "2026-03-01T08:15:00Z a note\n",
       [&] {
         deliverTamperNotes(config);
         return std::string("done");
       }},
      {"tamper.txt, appended to by the guard", "", "tamper.txt", Role::Writer, "older note\n",
       [&] {
         tamperNote(written);
         return std::string("done");
       }},
      {"status.json", "", "status.json", Role::Writer, "{}",
       [&] { return resultOf(writeShared(platform::joinPath(dataDir(), "status.json"), written)); }},
      {"notify.json", "", "notify.json", Role::Writer, "{}",
       [&] { return resultOf(writeShared(platform::joinPath(dataDir(), "notify.json"), written)); }},
      {"alive", "", "alive", Role::Writer, "2026-03-01T08:15:00Z",
       [&] {
         return resultOf(writeUserFile(platform::joinPath(dataDir(), "alive"), written, 0600, WriteMode::Overwrite));
       }},
      {"agent.log, written", "", "agent.log", Role::Writer, "an old line\n",
       [&] {
         if (!logToFile(platform::joinPath(stateDir(), "agent.log"))) return std::string("error log not opened");
         logLine(written);
         return std::string("ok");
       }},
      {"agent.log, read for diagnostics", "", "agent.log", Role::LogReader, "an old line\n",
       [&] {
         auto j = parseJson(diagnostics(config));
         return j.ok() ? "recent_log=" + j.value.at("recent_log").get<std::string>() : std::string("bad json");
       }},
      {"agent.json, saved", "", "agent.json", Role::StateSave, "{}", [&] { return resultOf(saveConfig(config)); }},
  };
  const Plant plants[] = {Plant::LinkToOutsideFile, Plant::FolderIsLink, Plant::OtherAccountsFile, Plant::Fifo,
                          Plant::HardLink,          Plant::SparseTenGiB};
  passwd* nobody = unprivileged();

  for (const auto& c : consumers) {
    for (Plant plant : plants) {
      SCOPED_TRACE(std::string(c.name) + " / " + nameOf(plant));
      testing::AgentSandbox sandbox;
      const std::string top = sandbox.dir.path();
      const std::string folder = c.folder.empty() ? sandbox.dataDir() : platform::joinPath(sandbox.dataDir(), c.folder);
      const std::string entry = platform::joinPath(folder, c.file);
      const std::string outside = platform::joinPath(top, "outside");
      const std::string victim = platform::joinPath(outside, plant == Plant::FolderIsLink ? c.file : "victim");
      // Everyone may create entries here, as Users may in `replies` (or could before install).
      ASSERT_EQ(::chmod(top.c_str(), 0777), 0);
      ASSERT_TRUE(platform::makeDirs(folder).ok());
      ASSERT_EQ(::chmod(sandbox.dataDir().c_str(), 0777), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
      if (plant == Plant::FolderIsLink) std::filesystem::remove_all(folder);

      const bool planted = asNobody([&] {
        if (::mkdir(outside.c_str(), 0755) != 0 || !writeText(victim, kVictimText)) return false;
        switch (plant) {
          case Plant::LinkToOutsideFile: return ::symlink(victim.c_str(), entry.c_str()) == 0;
          case Plant::FolderIsLink: return ::symlink(outside.c_str(), folder.c_str()) == 0;
          case Plant::OtherAccountsFile: return writeText(entry, c.ownContent);
          case Plant::Fifo: return ::mkfifo(entry.c_str(), 0666) == 0;
          case Plant::HardLink: return ::link(victim.c_str(), entry.c_str()) == 0;
          case Plant::SparseTenGiB: {
            int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            bool ok = fd >= 0 && ::ftruncate(fd, 10LL << 30) == 0;
            if (fd >= 0) ::close(fd);
            return ok;
          }
        }
        return false;
      });
      ASSERT_TRUE(planted) << "planting as nobody failed";

      Observed seen;
      seen.output = runInChild(c.act);
      struct stat st {};
      seen.entryExists = ::lstat(entry.c_str(), &st) == 0;
      seen.entryIsOurs = seen.entryExists && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
      if (seen.entryIsOurs && st.st_size < 65536) seen.entryText = platform::readFile(entry).value;

      // Whatever the case: nothing outside the folder was written, read into output or deleted.
      struct stat vst {};
      ASSERT_EQ(::lstat(victim.c_str(), &vst), 0) << "a file outside the folder was deleted";
      EXPECT_EQ(platform::readFile(victim).value, kVictimText) << "a file outside the folder was written";
      EXPECT_EQ(vst.st_uid, nobody->pw_uid);
      EXPECT_EQ(seen.output.find(kVictimText.substr(0, 20)), std::string::npos) << "read from outside: " << seen.output;
      const std::string& out = seen.output;
      const std::string logText = c.role == Role::Writer && c.file == "agent.log" && seen.entryIsOurs ? seen.entryText
                                                                                                      : out;

      if (plant == Plant::FolderIsLink) {
        // The folder itself is refused: nothing is done through it, and it is said.
        if (c.role == Role::StateSave) {
          // A link squatting where the agent's folder belongs is moved aside (the entry, never
          // what it points to) and a folder of the agent's own is made in its place.
          EXPECT_NE(out.find("it was moved aside and the folder made"), std::string::npos) << out;
          struct stat fst {};
          EXPECT_TRUE(::lstat(folder.c_str(), &fst) == 0 && S_ISDIR(fst.st_mode)) << "the folder is a real folder now";
        } else if (c.role == Role::Writer) {
          EXPECT_EQ(out.find("RESULT ok"), std::string::npos) << out;
        } else if (c.role == Role::Deliverer) {
          EXPECT_NE(out.find("symbolic link"), std::string::npos) << out;
        } else {
          EXPECT_NE(out.find("recent_log=\n"), std::string::npos) << out;
        }
        continue;
      }
      switch (c.role) {
        case Role::Writer:
        case Role::StateSave:
          // The name now holds a new file of ours with what was written; a planted entry was
          // removed first, and the log says so (the state file's rename replaces it by nature).
          EXPECT_TRUE(seen.entryIsOurs) << out;
          EXPECT_NE(seen.entryText.find(c.role == Role::StateSave ? "\"tenant\": \"Acme\"" : written),
                    std::string::npos)
              << seen.entryText;
          if (c.role == Role::StateSave) {
            EXPECT_EQ(st.st_mode & 07777, 0600u);
          } else {
            EXPECT_NE(logText.find("removed " + entry + " before writing it: it "), std::string::npos) << logText;
          }
          break;
        case Role::Deliverer:
          if (plant == Plant::OtherAccountsFile) {
            // The normal case: users write these files. Replies go in any case, tamper notes
            // stay until the console has them (it is not reachable here).
            EXPECT_EQ(seen.entryExists, c.folder != "replies");
          } else {
            EXPECT_FALSE(seen.entryExists) << "a planted entry was left for ever";
            EXPECT_TRUE(out.find(" refused and removed: ") != std::string::npos ||
                        out.find(" not read: ") != std::string::npos)
                << out;
          }
          break;
        case Role::LogReader:
          if (plant == Plant::OtherAccountsFile) {
            EXPECT_NE(out.find("recent_log=an old line"), std::string::npos) << out;
          } else if (plant == Plant::SparseTenGiB) {
            EXPECT_LT(out.size(), 200u * 1024) << "read more than the tail";
          } else {
            EXPECT_NE(out.find("recent_log=\n"), std::string::npos) << out;
            EXPECT_NE(out.find("diagnostics: log not read: "), std::string::npos) << out;
          }
          break;
      }
    }
  }
}

}  // namespace
}  // namespace nimbrel
