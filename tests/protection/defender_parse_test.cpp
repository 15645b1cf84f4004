// Reading what the Defender queries print, the quoting of paths in scan scripts, and the two
// state steps (taking over detections, recording a scan). No PowerShell runs here.
#include <gtest/gtest.h>

#include "foundation/powershell_text.h"

#include <string>
#include <vector>

#include "protection/defender.h"
#include "protection/defender_detections.h"
#include "protection/defender_json.h"
#include "protection/defender_powershell.h"
#include "protection/defender_state.h"
#include "protection/defender_status.h"

namespace nimbrel {
namespace {

// The four curly marks that PowerShell reads as single quotes besides the ASCII one, given as
// their UTF-8 bytes. quoteLength looks for them and hostileNames puts them into paths.
const std::string kLeft = "\xE2\x80\x98";      // U+2018
const std::string kRight = "\xE2\x80\x99";     // U+2019
const std::string kLow = "\xE2\x80\x9A";       // U+201A
const std::string kReversed = "\xE2\x80\x9B";  // U+201B

// parses and inCharge are separate because readable output can still describe a Defender that is
// not in charge. Output that does not parse must count as not in charge, and its mode is not
// compared.
struct StatusCase {
  const char* name;
  std::string output;
  bool parses;
  bool inCharge;
  std::string mode;
};

TEST(DefenderStatusParse, ModesObjectsListsAndNoise) {
  const std::string normal =
      R"({"AMServiceEnabled":true,"AntivirusEnabled":true,"RealTimeProtectionEnabled":true,"AntivirusSignatureAge":2,)"
      R"("QuickScanAge":1,"FullScanAge":4294967295,"IsTamperProtected":true,"AMRunningMode":"Normal"})";
  // The mode is pasted in as raw JSON, so a caller brings its own quotes and can also pass null.
  auto withMode = [](const std::string& mode, bool service = true) {
    return std::string(R"({"AMServiceEnabled":)") + (service ? "true" : "false") + R"(,"AMRunningMode":)" + mode + "}";
  };
  // Defender is in charge when its service is on and the mode is "Normal" in any letter case, or
  // empty, null or missing. Every other mode tried here means it is not. Lines around the JSON are
  // skipped and a list of one counts as the object, but a list of two is refused.
  const StatusCase cases[] = {
      {"normal", normal, true, true, "Normal"},
      {"normal in lower case", withMode(R"("normal")"), true, true, "normal"},
      {"mode empty", withMode(R"("")"), true, true, ""},
      {"mode null", withMode("null"), true, true, ""},
      {"passive", withMode(R"("Passive Mode")"), true, false, "Passive Mode"},
      {"side-by-side passive", withMode(R"("SxS Passive Mode")"), true, false, "SxS Passive Mode"},
      {"EDR block", withMode(R"("EDR Block Mode")"), true, false, "EDR Block Mode"},
      {"not running", withMode(R"("Not running")"), true, false, "Not running"},
      {"service off", withMode(R"("Normal")", false), true, false, "Normal"},
      {"keys in another case", R"({"amserviceenabled":true,"amrunningmode":"NORMAL"})", true, true, "NORMAL"},
      {"list of one", "[" + normal + "]", true, true, "Normal"},
      {"CR LF and blanks around", "\r\n  " + normal + "  \r\n", true, true, "Normal"},
      {"warning line before", "WARNING: definitions are old\r\n" + normal + "\r\n", true, true, "Normal"},
      {"progress record after", normal + "\r\n#< CLIXML\r\n<Objs Version=\"1.1.0.1\"></Objs>\r\n", true, true,
       "Normal"},
      {"unknown keys and a date",
       R"({"AMServiceEnabled":true,"AntivirusSignatureLastUpdated":"\/Date(1700000000000)\/"})", true, true, ""},
      {"empty", "", false, false, ""},
      {"not JSON", "Get-MpComputerStatus : not recognized as the name of a cmdlet", false, false, ""},
      {"list of two", "[" + normal + "," + normal + "]", false, false, ""},
      {"a number", "5", false, false, ""},
      {"wrong type", R"({"AMServiceEnabled":"yes"})", false, false, ""},
      {"age not whole", R"({"AMServiceEnabled":true,"QuickScanAge":1.5})", false, false, ""},
      {"cut off", normal.substr(0, 40), false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = parseDefenderStatus(c.output);
    EXPECT_EQ(s.ok(), c.parses) << (s.ok() ? "" : s.status.message());
    // Takes the whole result, failed parse included, so callers need no check of their own before
    // asking.
    EXPECT_EQ(defenderInCharge(s), c.inCharge);
    if (s.ok()) {
      EXPECT_EQ(s.value.amRunningMode, c.mode);
    }
  }
  auto full = parseDefenderStatus(normal);
  ASSERT_TRUE(full.ok());
  EXPECT_TRUE(full.value.antivirusEnabled);
  EXPECT_TRUE(full.value.realTimeProtectionEnabled);
  EXPECT_EQ(full.value.antivirusSignatureAge, 2);
  EXPECT_EQ(full.value.quickScanAge, 1);
  // The largest unsigned 32-bit value, too big for a signed 32-bit field.
  EXPECT_EQ(full.value.fullScanAge, 4294967295);
  EXPECT_TRUE(full.value.isTamperProtected);
}

TEST(DefenderStatusParse, TooLongOutputIsRefusedUnread) {
  // Well-formed JSON with a valid service field, so its length is the one reason to refuse it. The
  // padding alone reaches the limit and the text around it goes past.
  std::string huge = R"({"AMServiceEnabled":true,"pad":")" + std::string(kDefenderOutputLimit, 'x') + "\"}";
  EXPECT_FALSE(parseDefenderStatus(huge).ok());
}

struct DetectionCase {
  const char* name;
  std::string output;
  bool parses;
  std::vector<DefenderDetection> want;
};

TEST(DefenderDetectionsParse, ObjectsListsDatesAndFailures) {
  // In the raw string each pair of backslashes is JSON's escape for one, so the decoded path
  // equals the one in oneD.
  const std::string one =
      R"({"when":1700000000,"name":"Trojan:Win32/Wacatac","res":"file:_C:\\Users\\a\\x.exe","ok":true})";
  const DefenderDetection oneD{1700000000, "Trojan:Win32/Wacatac", "file:_C:\\Users\\a\\x.exe", true};
  // A plain number in "when" is taken as seconds, while the date forms hold milliseconds and are
  // cut down: 1700000000999 becomes 1700000000. No output means no detections, not a failure.
  // Missing or null fields become 0, empty or false, but a field of the wrong type fails the whole
  // list, so no part of a damaged answer is taken.
  const DetectionCase cases[] = {
      {"nothing printed", "", true, {}},
      {"only white space", " \r\n", true, {}},
      {"empty list", "[]", true, {}},
      {"a single object is a list of one", one, true, {oneD}},
      {"a list", "[" + one + R"(,{"when":5,"name":null,"res":"","ok":false}])", true, {oneD, {5, "", "", false}}},
      {"escaped date form",
       R"({"when":"\/Date(1700000000999)\/","name":"N","res":"r","ok":true})",
       true,
       {{1700000000, "N", "r", true}}},
      {"plain date form", R"([{"when":"/Date(1700000000000)/"}])", true, {{1700000000, "", "", false}}},
      {"keys in another case", R"({"WHEN":7,"Name":"n","RES":"r","Ok":true})", true, {{7, "n", "r", true}}},
      {"a null entry is empty", "[null]", true, {{0, "", "", false}}},
      {"date with an offset", R"({"when":"/Date(1700000000000+0100)/"})", false, {}},
      {"negative date", R"({"when":"/Date(-5)/"})", false, {}},
      {"date too long", R"({"when":"/Date(1234567890123456789)/"})", false, {}},
      {"when as other text", R"({"when":"yesterday"})", false, {}},
      {"ok as text", R"({"when":1,"ok":"True"})", false, {}},
      {"one bad entry spoils the list", "[" + one + R"(,{"when":"x"}])", false, {}},
      {"a number", "42", false, {}},
      {"a list of numbers", "[1]", false, {}},
      {"not JSON", "Get-MpThreatDetection : access denied", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseDefenderDetections(c.output);
    // Stops the test at a mismatch, so the value below is compared just when both sides agree that
    // the output parses.
    ASSERT_EQ(got.ok(), c.parses) << (got.ok() ? "" : got.status.message());
    if (c.parses) {
      EXPECT_EQ(got.value, c.want);
    }
  }
}

TEST(DefenderDetectionsParse, DateFormsAreExact) {
  EXPECT_EQ(dateFormMillis("/Date(0)/"), 0);
  // Eighteen digits are the longest number accepted and fit an int64_t. Nineteen could overflow
  // it, and the 19-digit date in the cases above is refused.
  EXPECT_EQ(dateFormMillis("/Date(999999999999999999)/"), 999999999999999999);
  // The form must fill the whole text and hold nothing but digits between the brackets: no blank,
  // fraction, hex or lower-case "date".
  for (const char* no : {"", "/Date()/", "/Date(1)", "Date(1)/", "/date(1)/", "/Date( 1)/", "x/Date(1)/", "/Date(1)/x",
                         "/Date(1.5)/", "/Date(0x10)/"}) {
    EXPECT_FALSE(dateFormMillis(no).has_value()) << no;
  }
}

TEST(DefenderDetectionsParse, ResourcesGiveFilePaths) {
  // "file:_" is taken off the front first, then one "file:". So "file:_file:C:\\x" loses both,
  // while "file:file:C:\\x" has no underscore and loses just one. The match is case-sensitive, and
  // text without the prefix comes back unchanged, as does a second resource further along.
  const std::pair<std::string, std::string> cases[] = {
      {"file:_C:\\Users\\a\\x.exe", "C:\\Users\\a\\x.exe"},
      {"file:C:\\Users\\a\\x.exe", "C:\\Users\\a\\x.exe"},
      {"file:_file:C:\\x", "C:\\x"},
      {"file:file:C:\\x", "file:C:\\x"},
      {"regkey:HKLM\\Run", "regkey:HKLM\\Run"},
      {"FILE:_C:\\x", "FILE:_C:\\x"},
      {"file:_C:\\a.exe file:_C:\\b.exe", "C:\\a.exe file:_C:\\b.exe"},
      {"", ""},
  };
  for (const auto& [res, path] : cases) EXPECT_EQ(detectionPath(res), path) << res;
}

// Length of the quote character at `i` (one of the five), or 0.
size_t quoteLength(const std::string& s, size_t i) {
  if (i < s.size() && s[i] == '\'') return 1;
  for (const auto* q : {&kLeft, &kRight, &kLow, &kReversed}) {
    // Position i may equal the length, where compare sees an empty rest and finds no match. Beyond
    // the length it would throw.
    if (s.compare(i, q->size(), *q) == 0) return q->size();
  }
  return 0;
}

// PowerShell's single-quoted string, as its tokenizer reads one: any of the five quote
// characters ends it, unless another of the five follows, which makes the pair one quote.
// Returns the literal, and in `end` the position just after the closing quote.
std::string readSingleQuoted(const std::string& s, size_t start, size_t& end) {
  size_t i = start + quoteLength(s, start);
  EXPECT_GT(i, start) << "no opening quote";
  std::string literal;
  while (i < s.size()) {
    if (size_t q = quoteLength(s, i)) {
      // Two quotes in a row stand for one, and the second of the pair is kept. For "''" that gives
      // "'"; for a mixed pair it gives the second mark, so a script that doubled a quote with a
      // different one would not read back as the name.
      if (size_t q2 = quoteLength(s, i + q)) {
        literal += s.substr(i + q, q2);
        i += q + q2;
        continue;
      }
      end = i + q;
      return literal;
    }
    // Copies one byte at a time. That is fine for UTF-8, because the first byte of a curly quote
    // never occurs inside another character.
    literal += s[i++];
  }
  // Lets the caller tell an unclosed string from one that closes at the end of the script.
  end = std::string::npos;  // never closed
  return literal;
}

// Paths that would break out of a badly quoted string: each of the five quotes followed by more
// script, quotes in a row, a quote right before the closing one, "$" and backticks, line breaks,
// and the first two bytes of a curly quote cut off before its third. The empty name must give an
// empty literal.
const std::vector<std::string>& hostileNames() {
  static const std::vector<std::string> names = {
      "C:\\Users\\O'Brien\\Downloads\\setup.exe",
      "C:\\Users\\a\\Downloads\\x'; Start-Process calc; '.exe",
      "C:\\Users\\a\\Downloads\\x" + kLeft + "; Start-Process calc; " + kLeft + ".exe",
      "C:\\Users\\a\\Downloads\\x" + kRight + "; Start-Process calc; #.exe",
      "C:\\Users\\a\\Downloads\\x" + kLow + "+(calc)+" + kLow + ".exe",
      "C:\\Users\\a\\Downloads\\x" + kReversed + " -ScanType FullScan; calc #.exe",
      "C:\\Users\\a\\Downloads\\$(calc) `$env:TEMP @(1) ${x}.exe",
      "C:\\Users\\a\\Downloads\\\"; calc; \".exe",
      "C:\\Users\\a\\Downloads\\'" + kRight + kLeft + "'" + kLow + kReversed + ".exe",
      "C:\\Users\\a\\Downloads\\ends with a quote'",
      "C:\\Users\\a\\Downloads\\ends with a curly quote" + kReversed,
      "'",
      kRight,
      "",
      "C:\\Users\\a\\Downloads\\line\nbreak'; calc\r\n.exe",
      "C:\\Users\\a\\Downloads\\cut UTF-8 \xE2\x80",
  };
  return names;
}

TEST(DefenderCustomScan, NoFileNameEndsTheQuotedPath) {
  const std::string prefix = "try { Start-MpScan -ScanType CustomScan -ScanPath ";
  const std::string suffix = " -ErrorAction Stop } catch {}";
  for (const auto& name : hostileNames()) {
    SCOPED_TRACE(name);
    const std::string script = customScanScript(name);
    ASSERT_EQ(script.compare(0, prefix.size(), prefix), 0);
    size_t end = 0;
    // The opening quote sits right after the prefix. Reading from there must return the name byte
    // for byte; a quote left undoubled would end the literal early and make it differ.
    EXPECT_EQ(readSingleQuoted(script, prefix.size(), end), name);
    ASSERT_NE(end, std::string::npos);
    // Everything after the path is ours: no text of the name is left to run.
    EXPECT_EQ(script.substr(end), suffix);
  }
}

TEST(DefenderCustomScan, DoublingOnlyTheAsciiQuoteWouldNotBeEnough) {
  // The check above can fail: with "'" alone doubled, a curly quote ends the string early.
  const std::string name = "x" + kRight + "; Start-Process calc; #.exe";
  // The name holds no ASCII quote, so doubling that one alone would leave it as it is and this
  // script is what would result. The reader stops at the curly quote, which is followed by ";",
  // and returns just "x".
  const std::string naive = "try { Start-MpScan -ScanType CustomScan -ScanPath '" + name +
                            "' -ErrorAction Stop } catch {}";
  size_t end = 0;
  EXPECT_NE(readSingleQuoted(naive, naive.find('\''), end), name);
  EXPECT_EQ(powerShellLiteral("O'Brien"), "'O''Brien'");
  // Each mark is doubled with itself, so the pair reads back as the same mark.
  EXPECT_EQ(powerShellLiteral("a" + kLeft + "b"), "'a" + kLeft + kLeft + "b'");
}

// Entries are compared with the mark as it stood before the call, here 100, and must be later than
// it. The mark then moves to the latest time, 150. That is why both entries at 150 are taken, and
// also those at 120 and 130 that follow them in the list.
TEST(DefenderState, TakesOverOnlyNewerDetectionsOnce) {
  DefenderState s;
  s.defenderSeen = 100;
  s.threats = 3;
  const std::vector<DefenderDetection> history = {
      {100, "old", "file:_C:\\old.exe", true},
      {150, "A", "file:_C:\\a.exe", true},
      {150, "B", "file:C:\\b.exe", false},
      {120, "C", "regkey:HKLM\\Run", false},
      {90, "older", "", true},
      {130, "", "file:_C:\\noname.exe", false},
  };
  auto taken = takeOverDetections(s, history);
  // The ok flag turns into "removed" or "failed", and each resource goes through the same prefix
  // removal as detectionPath.
  const std::vector<DefenderFinding> want = {{150, "A", "C:\\a.exe", "removed"},
                                             {150, "B", "C:\\b.exe", "failed"},
                                             {120, "C", "regkey:HKLM\\Run", "failed"},
                                             {130, "", "C:\\noname.exe", "failed"}};
  EXPECT_EQ(taken, want);
  EXPECT_EQ(s.added, want);
  // 3 from before plus the 4 taken; the entries at 100 and 90 are not counted.
  EXPECT_EQ(s.threats, 7);
  EXPECT_EQ(s.defenderSeen, 150);
  // With the list emptied, the mark of 150 is what keeps the second call from taking anything.
  s.added.clear();
  EXPECT_TRUE(takeOverDetections(s, history).empty());
  EXPECT_EQ(s.threats, 7);
  EXPECT_EQ(s.defenderSeen, 150);
}

// A full scan sets lastFull to its own time. A quick scan does so just when it is still 0, and
// leaves an earlier value such as 500 alone.
TEST(DefenderState, RecordsScansAndTheFirstFullTime) {
  struct Case {
    const char* kind;
    int64_t lastFullBefore;
    int64_t lastFullAfter;
  };
  const Case cases[] = {{"quick", 0, 1000}, {"quick", 500, 500}, {"full", 500, 1000}, {"full", 0, 1000}};
  for (const auto& c : cases) {
    DefenderState s;
    s.lastFull = c.lastFullBefore;
    recordScan(s, c.kind, "scheduled scan", "finished in 3 seconds", 1000);
    EXPECT_EQ(s.lastFull, c.lastFullAfter) << c.kind << " " << c.lastFullBefore;
    EXPECT_EQ(s.lastScanAt, 1000);
    EXPECT_EQ(s.lastScanKind, std::string(c.kind) + " (scheduled scan)");
    EXPECT_EQ(s.lastScanNote, "finished in 3 seconds");
  }
}

// The duration is in nanoseconds and is cut to whole seconds, so 59.9 seconds reads as 59. A
// failure text replaces the duration altogether.
TEST(DefenderScanNote, WholeSecondsOrTheFailure) {
  EXPECT_EQ(scanNote("", 59900000000), "finished in 59 seconds");
  EXPECT_EQ(scanNote("", 0), "finished in 0 seconds");
  EXPECT_EQ(scanNote("", 3600000000000), "finished in 3600 seconds");
  EXPECT_EQ(scanNote("the scan did not finish: exit status 1", 5000000000), "the scan did not finish: exit status 1");
}

}  // namespace
}  // namespace nimbrel
