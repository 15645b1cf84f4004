/*
 * Exercises the check of newly arrived files from the name rules up to quarantine. The first tests
 * take trapName and the Defender scan script by themselves. The fixture then points the scan at a
 * temporary Downloads tree, and each test puts files there, calls checkNewFiles and looks at the
 * shared protection state, the quarantine folder and the recorded notices. That state and the
 * notifier belong to the whole process, so the fixture resets them before and after each test.
 */
#include "protection/new_file_check.h"
#include "protection/defender_powershell.h"

#include <gtest/gtest.h>

#include <mutex>

#include "foundation/crypto.h"
#include "foundation/json.h"
#include "foundation/paths.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "protection/file_sha256.h"
#include "protection/protection_state.h"
#include "protection/quarantine.h"
#include "protection/trap_name.h"
#include "protection/user_notice.h"
#include "support/test_env.h"
#include "support/wine.h"

namespace nimbrel {
namespace {

// These checks run to their end: nothing stops them.
const platform::StopToken never;

using testing::AgentSandbox;
using testing::FakeClock;
using testing::TempDir;

// A document ending before a program ending is a trap even with spaces or capitals in between.
// "pdf.exe" is not, since nothing precedes the "pdf". "photo.jpg     .scr" matches two rules and
// reports the double ending, while "notes     .txt" passes because its real ending is no program.
TEST(TrapName, Rules) {
  struct Case {
    std::string name, reason;
  } cases[] = {
      {"invoice.pdf.exe", "it pretends to be a .pdf file but is really a program (.exe)"},
      {"Invoice.PDF .EXE", "it pretends to be a .pdf file but is really a program (.exe)"},
      {"setup.exe", ""},
      {"pdf.exe", ""},
      {"photo.jpg     .scr", "it pretends to be a .jpg file but is really a program (.scr)"},
      {"holiday     .scr", "its name hides a program behind many spaces"},
      {"notes     .txt", ""},
      {"abc\xE2\x80\xAEtxt.doc", "its name is written backwards to hide what it really is"},
      {"report.docx", ""},
      {"a.b.c", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trapName(c.name), c.reason) << c.name;
}

/// Reads a PowerShell single-quoted literal starting at `open` (the opening quote) the way
/// PowerShell does: any of the five quote characters ends it unless another one follows.
/// Returns the literal's value and sets `end` just past the closing quote.
std::string readPsLiteral(const std::string& s, size_t open, size_t& end) {
  // PowerShell treats these typographic quotes like the plain one, so escaping only the plain
  // quote would let a path end the literal early.
  static const std::vector<std::string> quotes = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  // Gives the length in bytes of the quote at `i`, or 0 if there is none. The plain quote has one
  // byte and the others three, so callers must advance by this length. Asking at the very end of
  // the text is allowed and gives 0.
  auto quoteAt = [&](size_t i) -> size_t {
    for (const auto& q : quotes)
      if (s.compare(i, q.size(), q) == 0) return q.size();
    return 0;
  };
  std::string value;
  size_t i = open + quoteAt(open);
  while (i < s.size()) {
    if (size_t q = quoteAt(i)) {
      // Two quotes in a row, even of different kinds, stand for the first of them: O''Brien reads
      // as O'Brien. A single quote ends the literal.
      if (size_t q2 = quoteAt(i + q)) {
        value += s.substr(i, q);
        i += q + q2;
        continue;
      }
      end = i + q;
      return value;
    }
    // Other bytes are taken as they are. Inside single quotes PowerShell expands neither a dollar
    // sign nor a backtick.
    value += s[i++];
  }
  // The text ran out before a closing quote. The caller tests for this value before it cuts the
  // rest of the script off at `end`.
  end = std::string::npos;
  return value;
}

// Names a user can give a file must stay inside the quoted path: the script around it is the
// same for every name, and the literal reads back as the path itself.
TEST(CustomScanScript, HostileNamesStayInsideTheQuotedPath) {
  const std::string prefix = "try { Start-MpScan -ScanType CustomScan -ScanPath ";
  const std::string suffix = " -ErrorAction Stop } catch {}";
  // The names try to close the quote with plain, typographic and mixed quotes, to start another
  // command, to use expansion and to break the line.
  const std::vector<std::string> names = {
      "C:\\Users\\O'Brien\\Downloads\\a.exe",
      "x'; Start-Process calc; '",
      "x\xE2\x80\x98; calc; \xE2\x80\x99",
      "x\xE2\x80\x9A\xE2\x80\x9B'; calc #",
      "''''",
      "$(calc).exe",
      "`n'\n; calc",
      "\xE2\x80\x99",
  };
  for (const auto& path : names) {
    const std::string script = customScanScript(path);
    ASSERT_EQ(script.compare(0, prefix.size(), prefix), 0) << path;
    size_t end = 0;
    EXPECT_EQ(readPsLiteral(script, prefix.size(), end), path);
    ASSERT_NE(end, std::string::npos) << path;
    // Together with the prefix check and the read-back value this covers the whole script: nothing
    // from the name may end up after the closing quote.
    EXPECT_EQ(script.substr(end), suffix) << path;
  }
  EXPECT_EQ(customScanScript("C:\\O'Brien\\a.exe"),
            "try { Start-MpScan -ScanType CustomScan -ScanPath 'C:\\O''Brien\\a.exe' -ErrorAction Stop } catch {}");
}

/// A data folder, a Downloads tree named by NIMBREL_SCAN_DIRS, a fresh protection state and
/// recorded notifications.
struct NewFileCheck : ::testing::Test {
  AgentSandbox sandbox;
  TempDir downloads;
  // Fixes the time, so the quarantine record can be compared as exact text: this number is the
  // "at" value expected there.
  FakeClock clock{1772719629};
  // Guards `told` while the notifier appends to it. The tests read the list after checkNewFiles
  // has returned.
  std::mutex m;
  std::vector<std::string> told;

  NewFileCheck() {
    sandbox.env.set("NIMBREL_SCAN_DIRS", downloads.path());
    protection().update([](ProtectShared& s) { s = ProtectShared{}; });
    setProtectionNotifier([this](const std::string& title, const std::string& message) {
      std::lock_guard<std::mutex> g(m);
      told.push_back(title + ": " + message);
    });
  }
  // The notifier holds `this`, and the quarantine hook may refer to a test's local variables. Both
  // must be removed before those objects are gone, or a later check would call into destroyed
  // ones.
  ~NewFileCheck() override {
    setProtectionNotifier(nullptr);
    setBeforeQuarantineMoveForTesting(nullptr);
    protection().update([](ProtectShared& s) { s = ProtectShared{}; });
  }
  // Writes a file below Downloads and returns its full path, which the tests use as the key into
  // `checked`. For "a/b/c/three.txt" it creates a, a/b and a/b/c in turn. It uses EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  std::string put(const std::string& rel, const std::string& content) {
    std::string path = downloads.path();
    size_t start = 0;
    for (size_t slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1) {
      path = platform::joinPath(path, rel.substr(start, slash - start));
      EXPECT_TRUE(isOk(platform::makeDirs(path, 0755)));
    }
    path = platform::joinPath(path, rel.substr(start));
    EXPECT_TRUE(isOk(platform::writeFile(path, content)));
    return path;
  }
  // Replaces the whole fingerprint list with the hash of this content. A file matches by its
  // bytes, whatever its name, and an earlier listing no longer applies.
  void listAsMalware(const std::string& content) {
    const std::string hex = sha256Hex(content);
    protection().update([&](ProtectShared& s) { s.fingerprints = FingerprintSet::fromEntries({hex}); });
  }
  ProtectState state() { return protection().snapshot().state; }
  // A folder that cannot be listed, for instance because nothing was quarantined yet, counts as
  // empty.
  std::vector<std::string> quarantined() {
    auto names = platform::listDir(sandbox.file(names::kQuarantine));
    return names.ok() ? names.value : std::vector<std::string>{};
  }
};

// With 450 files the first call takes 400, the second the remaining 50 and the third none. Files
// already checked must not use up the budget, or the rest would never get their turn.
TEST_F(NewFileCheck, BudgetOf400PerCallThenTheRest) {
  for (int i = 0; i < 450; ++i) put("f" + std::to_string(1000 + i) + ".txt", "file " + std::to_string(i));
  checkNewFiles(Config{}, never);
  EXPECT_EQ(state().checked.size(), 400u);
  EXPECT_EQ(state().filesToday, 400);
  checkNewFiles(Config{}, never);
  EXPECT_EQ(state().checked.size(), 450u);
  EXPECT_EQ(state().filesToday, 450);
  checkNewFiles(Config{}, never);
  EXPECT_EQ(state().filesToday, 450);  // nothing new
}

// Three folders below Downloads are still searched, a fourth is not. Empty files are skipped, and
// the size limit is inclusive: exactly kMaxExaminedBytes is examined, one byte more is not.
TEST_F(NewFileCheck, DepthAndSizeLimits) {
  const std::string deep3 = put("a/b/c/three.txt", "x");
  const std::string deep4 = put("a/b/c/d/four.txt", "x");
  const std::string empty = put("empty.txt", "");
  const std::string exact = put("exact.bin", std::string(kMaxExaminedBytes, 'a'));
  const std::string over = put("over.bin", std::string(kMaxExaminedBytes + 1, 'a'));
  checkNewFiles(Config{}, never);
  const ProtectState s = state();
  EXPECT_EQ(s.checked.count(deep3), 1u);
  EXPECT_EQ(s.checked.count(deep4), 0u);
  EXPECT_EQ(s.checked.count(empty), 0u);
  EXPECT_EQ(s.checked.count(exact), 1u);
  EXPECT_EQ(s.checked.count(over), 0u);
  auto info = platform::fileInfo(exact);
  ASSERT_TRUE(info);
  // A checked file is remembered as "size|modified time". When either changes, the file counts as
  // new and is examined again.
  EXPECT_EQ(s.checked.at(exact), std::to_string(kMaxExaminedBytes) + "|" + std::to_string(info->modifiedUnix));
}

TEST_F(NewFileCheck, ListedFileIsQuarantinedOnceWithItsRecord) {
  const std::string content = "harmless test content standing in for malware";
  const std::string path = put("sub/payload.bin", content);
  listAsMalware(content);
  checkNewFiles(Config{}, never);
  EXPECT_FALSE(platform::fileExists(path));
  const std::vector<std::string> q = quarantined();
  ASSERT_EQ(q.size(), 2u);  // the file and its record
  const std::string sha = sha256Hex(content);
  // The stored name carries the first 12 hex digits of the hash, and the record has the same name
  // with ".json" added.
  EXPECT_NE(q[0].find("-" + sha.substr(0, 12) + ".quarantined"), std::string::npos) << q[0];
  EXPECT_EQ(q[1], q[0] + ".json");
  auto moved = platform::readFile(platform::joinPath(sandbox.file(names::kQuarantine), q[0]));
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved.value, content);
  auto record = platform::readFile(platform::joinPath(sandbox.file(names::kQuarantine), q[1]));
  ASSERT_TRUE(record.ok());
  // The path goes through the JSON writer because Windows backslashes need escaping. The last raw
  // string needs its own delimiter, since the threat text ends in a bracket followed by a quote.
  EXPECT_EQ(record.value, R"({"at":1772719629,"engine":"Nimbrel","from":)" + dumpCompact(Json(path)) +
                              R"(,"sha256":")" + sha +
                              R"x(","threat":"Known malware (matches a confirmed malware fingerprint)"})x");
  const ProtectState s = state();
  ASSERT_EQ(s.pending.size(), 1u);
  EXPECT_EQ(s.pending[0].action, "quarantined");
  EXPECT_EQ(s.pending[0].path, path);
  EXPECT_EQ(s.pending[0].sha256, sha);
  EXPECT_EQ(s.threats, 1);
  // One finding gives one notice. It shows only the file name, while the full path is kept in the
  // pending finding.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0],
            "Nimbrel removed a dangerous file: \"payload.bin\" is known malware and was moved to quarantine "
            "before it could harm this computer. There is nothing you need to do.");
  // The saved state holds the finding too.
  auto saved = platform::readFile(sandbox.file(names::kProtectState));
  ASSERT_TRUE(saved.ok());
  EXPECT_NE(saved.value.find("\"action\":\"quarantined\""), std::string::npos);
}

TEST_F(NewFileCheck, TrapIsWarnedOncePerForm) {
  const std::string path = put("invoice.pdf.exe", "MZ not really");
  checkNewFiles(Config{}, never);
  // The second pass meets the same size and time, so it must add neither a finding nor a notice.
  checkNewFiles(Config{}, never);
  ASSERT_EQ(state().pending.size(), 1u);
  EXPECT_EQ(state().pending[0].threat,
            "Suspicious file name: it pretends to be a .pdf file but is really a program (.exe)");
  EXPECT_EQ(state().pending[0].action, "warned");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0],
            "Nimbrel warning: do not open this file: \"invoice.pdf.exe\" looks like a trap: it pretends to be "
            "a .pdf file but is really a program (.exe). Do not open it. Your security team has been told "
            "and will check it.");
  // The new content has 22 bytes instead of 13, so the remembered form differs even when both
  // writes fall within the same second.
  ASSERT_TRUE(isOk(platform::writeFile(path, "MZ changed, a new form")));
  checkNewFiles(Config{}, never);
  EXPECT_EQ(state().pending.size(), 2u);
  EXPECT_EQ(told.size(), 2u);
  EXPECT_EQ(state().threats, 2);
}

// Any user can make trap names by the hundred, worded as they like: a pass shows a few of them
// one by one and then one summary without names, and the findings waiting for the report stay
// bounded while every one is still counted.
TEST_F(NewFileCheck, AFloodOfTrapNamesGivesAFewBoxesAndABoundedReport) {
  // The third row has one file over the limit, which gives the single warnings plus one summary.
  // In the last row 250 files leave 247 for the summary, so these numbers depend on
  // kWarningsPerPass being 3.
  struct Pass {
    int files;
    size_t boxes;
    const char* summary;  // empty: none
  } passes[] = {
      {2, 2, ""},
      {kWarningsPerPass, kWarningsPerPass, ""},
      {kWarningsPerPass + 1, kWarningsPerPass + 1, "1 more files"},
      {250, kWarningsPerPass + 1, "247 more files"},
  };
  // Runs on across the passes, so each pass creates new names and the files of earlier passes are
  // not reported again.
  int made = 0;
  for (const auto& pass : passes) {
    for (int i = 0; i < pass.files; ++i) put("Call IT 555-0100 now " + std::to_string(made++) + ".pdf.exe", "MZ");
    told.clear();
    checkNewFiles(Config{}, never);
    ASSERT_EQ(told.size(), pass.boxes) << pass.files << " trap files";
    for (size_t i = 0; i < told.size() && i < kWarningsPerPass; ++i)
      EXPECT_NE(told[i].find("Call IT 555-0100"), std::string::npos) << told[i];
    if (*pass.summary) {
      EXPECT_EQ(told.back().rfind("Nimbrel warning: do not open these files: " + std::string(pass.summary), 0), 0u)
          << told.back();
      // Names are chosen by whoever creates the files, so the summary must not repeat their
      // wording.
      EXPECT_EQ(told.back().find("Call IT"), std::string::npos) << "the summary names no file";
    }
  }
  const ProtectState s = state();
  // All 2 + 3 + 4 + 250 = 259 files are counted as threats, although the list of pending findings
  // stops at its limit.
  EXPECT_EQ(s.threats, made);
  EXPECT_EQ(s.pending.size(), kPendingWarningsLimit);
}

// The user swaps the file between its hash and its move: the file put in its place is never
// quarantined or deleted, and whatever reaches quarantine is the file that matched.
TEST_F(NewFileCheck, SwapBetweenHashAndMoveQuarantinesNothingElse) {
  if (testing::runningUnderWine())
    GTEST_SKIP() << "Wine renames a handle's file by the name it had when it was opened, so there a swap moves the "
                    "new file; Windows renames the opened file itself";
  const std::string content = "listed content";
  const std::string path = put("swap.bin", content);
  const std::string aside = platform::joinPath(downloads.path(), "aside.bin");
  listAsMalware(content);
  // The hook runs after the file matched and before it is moved. It renames the listed file away
  // and puts a harmless one under the old path, so a move that relied on the path alone would take
  // the wrong file.
  setBeforeQuarantineMoveForTesting([&] {
    ASSERT_TRUE(isOk(platform::renameFile(path, aside)));
    ASSERT_TRUE(isOk(platform::writeFile(path, "the user's own document")));
  });
  checkNewFiles(Config{}, never);
  auto still = platform::readFile(path);
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(still.value, "the user's own document");
  for (const auto& name : quarantined()) {
    // Records are skipped, because only the quarantined files themselves must hold the listed
    // content. An empty quarantine passes this loop too.
    if (name.size() > 5 && name.substr(name.size() - 5) == ".json") continue;
    auto q = platform::readFile(platform::joinPath(sandbox.file(names::kQuarantine), name));
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(q.value, content) << name;
  }
  ASSERT_EQ(state().pending.size(), 1u);
  // Windows moves the opened file itself ("quarantined"); POSIX can only copy it, and cannot
  // delete it under a name it no longer knows ("failed").
  EXPECT_TRUE(state().pending[0].action == "quarantined" || state().pending[0].action == "failed");
  // When the move failed, the listed file must still exist under its new name: a failure may not
  // lose it.
  if (state().pending[0].action == "failed") {
    EXPECT_TRUE(platform::fileExists(aside));
  }
}

}  // namespace
}  // namespace nimbrel
