/*
 * Compares, word for word, what the tray icon tells the user. The first group calls the text
 * functions directly with a TrayStatus and a given time, and pins the zone to UTC because scan
 * times are shown in local time. The second group goes through trayText, which reads status.json
 * from a sandbox and takes the time from a fake clock. The last test closes the loop by letting
 * writeStatus produce the file that trayText then reads.
 */
#include "presence/status_texts.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "build_settings.h"
#include "checkin/status_file.h"
#include "foundation/paths.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "protection/protection_state.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

using testing::AgentSandbox;
using testing::FakeClock;

const std::string kSupport = build::kSupportEmail;
const std::string kPhone = build::kSupportPhone;
constexpr int64_t kNow = 1772800000;
const std::string kHeader = "Nimbrel by Dravenor\n\n";
const std::string kFooter = "\n\nCompany: Contoso Ltd\nNimbrel agent: 1.0.1 (build 77)\n\nHelp: " + kSupport;
const std::string kNotIncluded = "Advanced Protection (antivirus): not included. To add it: " + kSupport;
const std::string kProtectedBody =
    "This computer is protected.\nNimbrel works in the background; there is nothing you need to do.\n";
const std::string kInstalledMessage =
    "Nimbrel by Dravenor\n\nNimbrel is installed on this computer and works in the background.\n\nHelp: " + kSupport;

// Local time is what the user reads; the tests pin the zone to UTC so the expected texts
// are the same on every machine.
class UtcZone {
 public:
  UtcZone() : saved_(platform::getEnv("TZ")) {
    platform::setEnv("TZ", "UTC");
    ::tzset();
  }
  ~UtcZone() {
    platform::setEnv("TZ", saved_);
    ::tzset();
  }
  /// False where the C runtime does not take its zone from this process's TZ variable.
  static bool active() { return platform::localLogStamp(0) == "1970/01/01 00:00:00"; }

 private:
  std::string saved_;
};

// A healthy status whose last check-in lies the given number of seconds before kNow; a negative
// number puts it in the future. The 1234 blocked items appear in none of the expected texts.
TrayStatus contoso(int64_t lastAgo) {
  TrayStatus s;
  s.company = "Contoso Ltd";
  s.version = "1.0.1 (build 77)";
  s.last = kNow - lastAgo;
  s.blocked = 1234;
  return s;
}

class StatusTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone member is built before SetUp runs, so this sees the pinned zone. Where pinning has
    // no effect the tests are skipped, as the expected times would hold only on machines set to
    // UTC.
    if (!UtcZone::active()) GTEST_SKIP() << "the C runtime ignores TZ here";
  }
  UtcZone zone;
};

TEST_F(StatusTextsTest, LocalScanTime) {
  struct Case {
    int64_t unix;
    const char* text;
  };
  // Seconds are cut and not rounded: the first two values are 14:07:00 and 14:07:59, and both read
  // 14:07. Hours and minutes have two digits, but the day has no leading zero.
  const Case cases[] = {
      {1772719620, "5 March 2026, 14:07"}, {1772719679, "5 March 2026, 14:07"},
      {1783155900, "4 July 2026, 09:05"},  {1798761599, "31 December 2026, 23:59"},
      {0, "1 January 1970, 00:00"},        {1771632000, "21 February 2026, 00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix);
    EXPECT_EQ(localScanTime(c.unix), c.text);
  }
}

TEST_F(StatusTextsTest, ProtectLine) {
  struct Case {
    const char* name;
    bool protect;
    int64_t lastScan;
    std::string scanAt;
    int64_t threats;
    std::string sentence;
    std::string addition;
  };
  // With protection off, the scan and threat values are ignored. With it on, a last scan of zero
  // or less means none has run yet, an empty scanAt or zero threats drops that sentence, and
  // scanAt is shown as it stands, without being checked as a time.
  const Case cases[] = {
      {"off", false, 1772719620, "12:30", 2, kNotIncluded, ""},
      {"on, no scan yet", true, 0, "", 0, "Advanced Protection (antivirus): ON. First scan within a few minutes.",
       "Advanced Protection on"},
      {"on, negative scan time", true, -5, "", 0,
       "Advanced Protection (antivirus): ON. First scan within a few minutes.", "Advanced Protection on"},
      {"on, everything", true, 1772719620, "12:30", 2,
       "Advanced Protection (antivirus): ON. Last scan: 5 March 2026, 14:07. Scheduled scan at 12:30. 2 threat(s) "
       "dealt with.",
       "Advanced Protection on"},
      {"on, scan time unchanged", true, 0, "soon-ish", 0,
       "Advanced Protection (antivirus): ON. First scan within a few minutes. Scheduled scan at soon-ish.",
       "Advanced Protection on"},
      {"on, one threat", true, 1783155900, "", 1,
       "Advanced Protection (antivirus): ON. Last scan: 4 July 2026, 09:05. 1 threat(s) dealt with.",
       "Advanced Protection on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayStatus s = contoso(0);
    s.protect = c.protect;
    s.lastScan = c.lastScan;
    s.scanAt = c.scanAt;
    s.threats = c.threats;
    ProtectLine line = protectLine(s);
    EXPECT_EQ(line.sentence, c.sentence);
    EXPECT_EQ(line.tooltipAddition, c.addition);
  }
}

TEST_F(StatusTextsTest, RowsAndEdges) {
  struct Case {
    const char* name;
    bool available;
    TrayStatus status;
    std::string tooltip;
    std::string message;
  };
  // Works on its own copy of the status, so each row can state just the members in which it
  // differs from the healthy one.
  auto with = [](TrayStatus s, auto change) {
    change(s);
    return s;
  };
  const std::string removed = kHeader +
                              "This computer was REMOVED from Contoso Ltd's Nimbrel protection, so it is no longer "
                              "protected.\n\nIf this is a mistake, contact " +
                              kSupport + " or WhatsApp " + kPhone + "." + kFooter;
  const std::string isolated =
      kHeader +
      "Your security team has ISOLATED this computer from the network to keep it safe.\nPlease contact them." + kFooter;
  // The age of the check-in appears only in the protected text; the one for a lost connection
  // gives the minutes in its opening sentence.
  auto protectedMessage = [&](const std::string& sentence, const std::string& when) {
    return kHeader + kProtectedBody + "\n" + sentence + "\nLast check-in: " + when + kFooter;
  };
  auto notConnected = [&](int64_t minutes, const std::string& sentence) {
    return kHeader + "Nimbrel has not reached its server for " + std::to_string(minutes) +
           " minutes.\nIf you are online and this continues, contact support.\n\n" + sentence + kFooter;
  };
  const std::string firstScan = "Advanced Protection (antivirus): ON. First scan within a few minutes.";

  // The rows fix which state wins: no status before removed, removed before isolated, isolated
  // before not connected. Age counts in whole minutes and more than 15 means not connected, so 15
  // minutes 59 seconds is still protected and 16 minutes is not. Below one minute, or in the
  // future, it reads "just now". For INT64_MIN the age is 2^63 + 1772800000 seconds, which does
  // not fit in int64_t; divided by 60 and cut it gives 153722867310459596, so the subtraction must
  // not overflow.
  const Case cases[] = {
      {"no status", false, contoso(0), "Nimbrel: installed", kInstalledMessage},
      {"no status wins over removed", false, with(contoso(0), [](TrayStatus& s) { s.removed = true; }),
       "Nimbrel: installed", kInstalledMessage},
      {"removed", true, with(contoso(0), [](TrayStatus& s) { s.removed = true; }),
       "Nimbrel: protection has ended on this computer", removed},
      {"removed and isolated", true,
       with(contoso(3600),
            [](TrayStatus& s) {
              s.removed = true;
              s.isolated = true;
            }),
       "Nimbrel: protection has ended on this computer", removed},
      {"isolated an hour ago", true, with(contoso(3600), [](TrayStatus& s) { s.isolated = true; }),
       "Nimbrel: this computer is isolated by your security team", isolated},
      {"16 minutes", true, contoso(16 * 60), "Nimbrel: not connected", notConnected(16, kNotIncluded)},
      {"a day, protection on", true, with(contoso(86400 + 59), [](TrayStatus& s) { s.protect = true; }),
       "Nimbrel: not connected", notConnected(1440, firstScan)},
      {"15 minutes 59 seconds", true, contoso(15 * 60 + 59), "Nimbrel: protected",
       protectedMessage(kNotIncluded, "15 minute(s) ago")},
      {"one minute", true, contoso(60), "Nimbrel: protected", protectedMessage(kNotIncluded, "1 minute(s) ago")},
      {"30 seconds", true, contoso(30), "Nimbrel: protected", protectedMessage(kNotIncluded, "just now")},
      {"this second", true, contoso(0), "Nimbrel: protected", protectedMessage(kNotIncluded, "just now")},
      {"check-in in the future", true, contoso(-7200), "Nimbrel: protected",
       protectedMessage(kNotIncluded, "just now")},
      {"absurdly old check-in", true, with(contoso(0), [](TrayStatus& s) { s.last = INT64_MIN; }),
       "Nimbrel: not connected", notConnected(153722867310459596, kNotIncluded)},
      {"protection on, no scan yet", true, with(contoso(120), [](TrayStatus& s) { s.protect = true; }),
       "Nimbrel: protected | Advanced Protection on", protectedMessage(firstScan, "2 minute(s) ago")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusTexts texts = statusTexts(c.available, kNow, c.status);
    EXPECT_EQ(texts.tooltip, c.tooltip);
    EXPECT_EQ(texts.message, c.message);
  }
}

TEST_F(StatusTextsTest, FullExample) {
  // 190 seconds, shown as 3 whole minutes.
  TrayStatus s = contoso(3 * 60 + 10);
  s.protect = true;
  s.lastScan = 1772719620;  // 5 March 2026, 14:07 UTC
  s.scanAt = "12:30";
  s.threats = 2;
  StatusTexts texts = statusTexts(true, kNow, s);
  EXPECT_EQ(texts.tooltip, "Nimbrel: protected | Advanced Protection on");
  EXPECT_EQ(texts.message,
            "Nimbrel by Dravenor\n"
            "\n"
            "This computer is protected.\n"
            "Nimbrel works in the background; there is nothing you need to do.\n"
            "\n"
            "Advanced Protection (antivirus): ON. Last scan: 5 March 2026, 14:07. Scheduled scan at 12:30. 2 threat(s) "
            "dealt with.\n"
            "Last check-in: 3 minute(s) ago\n"
            "\n"
            "Company: Contoso Ltd\n"
            "Nimbrel agent: 1.0.1 (build 77)\n"
            "\n"
            "Help: " +
                kSupport);
}

// Needs no pinned zone, because the texts compared here hold ages in minutes but no local times.
class TrayTextTest : public ::testing::Test {
 protected:
  // Returns void because a fatal gtest assertion can only be used in such a function. It builds
  // the path from the sandbox instead of calling statusPath, so a wrong statusPath would make the
  // reading tests fail.
  void writeStatusFile(const std::string& text) {
    ASSERT_TRUE(isOk(platform::writeFile(platform::joinPath(sandbox.dataDir(), "status.json"), text)));
  }
  AgentSandbox sandbox;
  FakeClock clock{kNow};
};

TEST_F(TrayTextTest, StatusPathIsFixedUnderProgramData) {
  EXPECT_EQ(statusPath(), platform::joinPath(sandbox.dataDir(), "status.json"));
  // Neither the environment variable nor setConfigPath may move the status file, although both
  // name another place for the configuration. The agent and the icon have to agree on the path
  // without sharing those settings.
  sandbox.env.set("NIMBREL_CONFIG", sandbox.dir.file("custom/agent.json"));
  setConfigPath(sandbox.dir.file("other/agent.json"));
  EXPECT_EQ(statusPath(), platform::joinPath(sandbox.dataDir(), "status.json"));
  // An empty ProgramData counts as unset and falls back to the fixed folder on drive C.
  sandbox.env.set("ProgramData", "");
  EXPECT_EQ(statusPath(), platform::joinPath(platform::joinPath("C:\\ProgramData", "Nimbrel"), "status.json"));
}

TEST_F(TrayTextTest, UnusableFileGivesInstalledTexts) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
  };
  // A file is usable only if it parses and has a last check-in other than 0. Without one, even
  // "removed" or "isolated" is not shown, and the neutral installed texts appear instead.
  const Case cases[] = {
      {"no file", nullptr},
      {"empty file", ""},
      {"half written", R"({"blocked":3,"company":"Contoso Ltd","isol)"},
      {"last 0", R"({"company":"Contoso Ltd","last":0,"removed":true})"},
      {"last missing", R"({"company":"Contoso Ltd","isolated":true})"},
      {"wrong type", R"({"company":"Contoso Ltd","last":"now"})"},
      {"not an object", "[1772800000]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::removeFile(statusPath()).ignore();  // absent before the first case
    if (c.content) writeStatusFile(c.content);
    StatusTexts texts = trayText();
    EXPECT_EQ(texts.tooltip, "Nimbrel: installed");
    EXPECT_EQ(texts.message, kInstalledMessage);
  }
}

TEST_F(TrayTextTest, ReadsStatusFileAtCurrentTime) {
  writeStatusFile(R"j({"company":"Contoso Ltd","isolated":true,"last":1772799000,"version":"1.0.1 (build 77)"})j");
  // The check-in is already too old here, but isolation takes precedence over the lost connection.
  EXPECT_EQ(trayText().tooltip, "Nimbrel: this computer is isolated by your security team");
  writeStatusFile(R"j({"company":"Contoso Ltd","last":1772799000,"version":"1.0.1 (build 77)"})j");
  EXPECT_EQ(trayText().tooltip, "Nimbrel: not connected");  // 16 minutes 40 seconds before kNow
  // Moves the clock to 959 seconds after the check-in, the last second that still counts as
  // connected. The file is unchanged, so the new text comes from the time alone.
  clock.set(1772799000 + 15 * 60 + 59);
  StatusTexts texts = trayText();
  EXPECT_EQ(texts.tooltip, "Nimbrel: protected");
  EXPECT_EQ(texts.message,
            kHeader + kProtectedBody + "\n" + kNotIncluded + "\nLast check-in: 15 minute(s) ago" + kFooter);
}

TEST_F(TrayTextTest, WhatTheAgentWritesIsWhatTheIconReads) {
  // writeStatus is given only the Config, so the protection part has to come from this shared
  // object. Resetting it first keeps values set elsewhere in the process from adding "Advanced
  // Protection on" to the tooltip.
  protection().setPolicy(ProtectPolicy{});
  protection().setState(ProtectState{});
  Config c;
  c.tenant = "Contoso Ltd";
  writeStatus(c);
  StatusTexts texts = trayText();
  EXPECT_EQ(texts.tooltip, "Nimbrel: protected");
  // "just now" shows that the writer stamps the file with the same clock the reader uses, and the
  // company line shows that tenant is stored as the company.
  EXPECT_NE(texts.message.find("\nLast check-in: just now\n\nCompany: Contoso Ltd\n"), std::string::npos)
      << texts.message;
  c.removed = true;
  // Writing again replaces the earlier status, so the removal shows at the next read.
  writeStatus(c);
  EXPECT_EQ(trayText().tooltip, "Nimbrel: protection has ended on this computer");
}

}  // namespace
}  // namespace nimbrel
