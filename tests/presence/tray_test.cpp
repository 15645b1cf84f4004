/*
 * Drives the status icon without a real window: a headless one records balloons, boxes and
 * tooltips and answers boxes from a script, while a fake clock supplies the time. A typical test
 * queues an answer, writes a record to the notify file, ticks the timer and looks at what was
 * shown. An answer may carry a callback that runs while its box is open, which lets a test tick
 * the icon again from inside its own timer call. The last tests run the whole icon loop and check
 * the UTF-16 conversion.
 */
#include "presence/tray.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/ui_headless.h"
#include "platform/utf16.h"
#include "presence/status_texts.h"
#include "presence/tray_files.h"
#include "presence/tray_text.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

using platform::button::kNo;
using platform::button::kOk;
using platform::button::kYes;
using testing::AgentSandbox;
using testing::FakeClock;

constexpr int64_t kStart = 1772719629;  // 2026-03-05T14:07:09Z
constexpr int64_t kNanos = 1000000000LL;

std::string utf8(const std::u16string& s) { return platform::toUtf8(s); }

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

/// A status icon at kStart in a sandbox, with a headless window that answers from a script.
class Tray : public ::testing::Test {
 protected:
  void writeNotify(const NotifyRecord& r) { writeNotifyText(dumpCompact(notifyRecordToJson(r))); }
  // Takes raw text, so a test can also write content that the record encoder would not produce.
  void writeNotifyText(const std::string& text) {
    ASSERT_TRUE(isOk(platform::writeFile(trayNotifyPath(), text, 0644)));
  }
  NotifyRecord record(int64_t agoSeconds, const std::string& title, const std::string& message,
                      const std::string& kind = "", const std::string& id = "") {
    // The age is relative to the fake clock at the moment of the call, so 0 gives a record written
    // right now.
    return NotifyRecord{clock_.nowUnixNanos() - agoSeconds * kNanos, title, message, kind, id};
  }
  // One tick is 5 seconds and then a timer call, so 12 ticks make a minute and 720 an hour.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock_.advance(std::chrono::seconds(5));
      icon_.onTimer();
    }
  }

  AgentSandbox sandbox_;
  FakeClock clock_{kStart};
  platform::HeadlessUi ui_;
  StatusIcon icon_{ui_};
};

TEST_F(Tray, StartWindowShowsRecordsOfTheLastFifteenSeconds) {
  struct Case {
    const char* name;
    int64_t writtenBeforeStart;  // seconds
    bool shown;
  };
  // The age counts back from the icon's start and not from the moment of reading: the record of 14
  // seconds is already 19 seconds old when the timer reads it and is still shown. At exactly 15
  // seconds it is too old. The value -3 is a record written 3 seconds after the start.
  const Case cases[] = {
      {"10 s before start", 10, true}, {"14 s before start", 14, true}, {"exactly 15 s before", 15, false},
      {"a minute before", 60, false},  {"after start", -3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own clock and icon, so each icon starts at kStart and remembers no record
    // from the case before.
    FakeClock clock(kStart);
    platform::HeadlessUi ui;
    StatusIcon icon(ui);
    writeNotify({(kStart - c.writtenBeforeStart) * kNanos, "Title", "Message", "info", ""});
    clock.advance(std::chrono::seconds(5));
    icon.onTimer();
    EXPECT_EQ(ui.balloons().size(), c.shown ? 1u : 0u);
  }
}

TEST_F(Tray, EachKindShowsWhatItAsksFor) {
  writeNotify(record(0, "Scan", "Quiet news", "info"));
  tick();
  ASSERT_EQ(ui_.balloons().size(), 1u);
  EXPECT_EQ(ui_.balloons()[0].title, u"Scan");
  EXPECT_EQ(ui_.balloons()[0].message, u"Quiet news");
  EXPECT_TRUE(ui_.boxes().empty()) << "info is a balloon only";

  // The answer is queued before the tick, because the box opens and closes within the timer call.
  ui_.answer(kOk);
  // This record has no kind, which gives both a balloon and a box.
  writeNotify(record(0, "Threat removed", "A file was quarantined.\nNothing to do."));
  tick();
  ASSERT_EQ(ui_.balloons().size(), 2u);
  ASSERT_EQ(ui_.boxes().size(), 1u);
  EXPECT_EQ(ui_.boxes()[0].owner, platform::BoxOwner::None);
  EXPECT_EQ(ui_.boxes()[0].caption, u"Threat removed (Nimbrel)");
  EXPECT_EQ(ui_.boxes()[0].text, u"A file was quarantined.\nNothing to do.");
  EXPECT_EQ(ui_.boxes()[0].style, 0x11040u);

  ui_.answer(kNo);
  writeNotify(record(0, "Nimbrel update", "Notes", "restart", "cmd-9"));
  tick();
  EXPECT_EQ(ui_.balloons().size(), 2u) << "a restart request shows no balloon";
  ASSERT_EQ(ui_.boxes().size(), 2u);
  EXPECT_EQ(ui_.boxes()[1].caption, u"Nimbrel update");
  EXPECT_EQ(ui_.boxes()[1].style, 0x11043u);
}

TEST_F(Tray, ARecordIsShownOnceEvenWhileItsBoxStaysOpen) {
  // The user leaves the box open for three minutes; the timer keeps ticking meanwhile.
  ui_.answer(kOk, [&] { tick(36); });
  // The 36 ticks of the callback are 180 seconds and run inside the timer call that opened the
  // box. The record must therefore be marked as shown before its box opens, or each inner tick
  // would open another one.
  writeNotify(record(0, "Title", "Message"));
  tick();
  tick(5);
  EXPECT_EQ(ui_.boxes().size(), 1u);
  EXPECT_EQ(ui_.balloons().size(), 1u);
}

TEST_F(Tray, ANewerRecordOpensABoxOnTopOfAnOpenOne) {
  // The callback runs 5 seconds after "First" was written, so "Second" carries a later time. Its
  // box opens inside the first one and takes the second queued answer.
  ui_.answer(kOk, [&] {
    writeNotify(record(0, "Second", "Newer"));
    tick();
  });
  ui_.answer(kOk);
  writeNotify(record(0, "First", "Older"));
  tick();
  ASSERT_EQ(ui_.boxes().size(), 2u);
  EXPECT_EQ(ui_.boxes()[0].caption, u"First (Nimbrel)");
  EXPECT_EQ(ui_.boxes()[1].caption, u"Second (Nimbrel)");
  // Once both boxes are closed, neither record may come back.
  tick(3);
  EXPECT_EQ(ui_.boxes().size(), 2u);
}

TEST_F(Tray, BalloonTextsAreCutInUtf16UnitsAndTheBoxKeepsThemWhole) {
  const std::string face = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
  struct Case {
    const char* name;
    std::string title, message;
    size_t titleUnits, messageUnits;
  };
  // The limits are 63 units for the title and 255 for the message. In the fourth case 62 letters
  // and a pair make 64 units; cutting at 63 would leave half a pair, so the whole pair goes and 62
  // remain. In the fifth, 61 and 2 fit exactly. The last title has 100 bytes but 70 units, which
  // shows that bytes are not what is counted.
  const Case cases[] = {
      {"short texts stay", "Hi", "Hello", 2, 5},
      {"long ASCII is cut to 63 and 255", std::string(70, 't'), std::string(300, 'm'), 63, 255},
      {"exactly at the limits", std::string(63, 't'), std::string(255, 'm'), 63, 255},
      {"a pair across the cut goes whole", std::string(62, 't') + face, std::string(254, 'm') + face, 62, 254},
      {"a pair ending at the cut stays", std::string(61, 't') + face, std::string(253, 'm') + face, 63, 255},
      {"two-byte UTF-8 counts one unit", std::string(40, 't') + repeat("\xC3\xA9", 30), "", 63, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& title = c.title;
    platform::HeadlessUi ui;
    StatusIcon icon(ui);
    ui.answer(kOk);
    writeNotify(record(0, title, c.message));
    clock_.advance(std::chrono::seconds(5));
    icon.onTimer();
    ASSERT_EQ(ui.balloons().size(), 1u);
    EXPECT_EQ(ui.balloons()[0].title.size(), c.titleUnits);
    EXPECT_EQ(ui.balloons()[0].message.size(), c.messageUnits);
    EXPECT_EQ(ui.balloons()[0].title, platform::toUtf16(title).substr(0, c.titleUnits));
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(utf8(ui.boxes()[0].text), c.message) << "the box shows the message in full";
    EXPECT_EQ(utf8(ui.boxes()[0].caption), title + " (Nimbrel)");
  }
}

// Text with a NUL cannot be converted for the system calls. The balloon is dropped, but the box
// still opens with its caption, so the user sees that something arrived.
TEST_F(Tray, ATextWithANulGetsNoBalloonAndAnEmptyBox) {
  ui_.answer(kOk);
  writeNotifyText(
      "{\"message\":\"before\\u0000after\",\"title\":\"T\",\"ts\":" + std::to_string(clock_.nowUnixNanos()) + "}");
  tick();
  EXPECT_TRUE(ui_.balloons().empty());
  ASSERT_EQ(ui_.boxes().size(), 1u);
  EXPECT_EQ(ui_.boxes()[0].text, u"");
  EXPECT_EQ(ui_.boxes()[0].caption, u"T (Nimbrel)");
}

TEST_F(Tray, TooltipIsRefreshedEveryTwelfthTick) {
  // 11 ticks are 55 seconds; the refresh comes with the twelfth, at one minute. The status file
  // written in between is read at that refresh.
  tick(11);
  EXPECT_TRUE(ui_.tooltips().empty());
  TrayStatus s;
  s.last = kStart;
  s.company = "Contoso";
  ASSERT_TRUE(isOk(platform::writeFile(statusPath(), dumpCompact(trayStatusToJson(s)), 0644)));
  tick();
  ASSERT_EQ(ui_.tooltips().size(), 1u);
  EXPECT_EQ(ui_.tooltips()[0], u"Nimbrel: protected");
  tick(12);
  EXPECT_EQ(ui_.tooltips().size(), 2u);
}

TEST_F(Tray, StatusBoxAndEmailFromTheIconsMenu) {
  icon_.onShowStatus();
  ASSERT_EQ(ui_.boxes().size(), 1u);
  // This box belongs to the icon's window, unlike the boxes for notify records, which have no
  // owner.
  EXPECT_EQ(ui_.boxes()[0].owner, platform::BoxOwner::IconWindow);
  EXPECT_EQ(ui_.boxes()[0].caption, u"Nimbrel");
  EXPECT_EQ(ui_.boxes()[0].style, 0x10040u);
  EXPECT_EQ(utf8(ui_.boxes()[0].text), trayText().message);
  icon_.onEmailSupport();
  EXPECT_EQ(ui_.opened(), std::vector<std::u16string>{
                              platform::toUtf16(std::string("mailto:") + build::kSupportEmail + "?subject=Nimbrel")});
}

// Broken or hostile notify.json entries are skipped; a good record afterwards still shows.
TEST_F(Tray, HostileNotifyFilesAreSkipped) {
  // One nanosecond after the start lies inside the time window, so a record with this stamp can be
  // skipped for its content but not for its age.
  const std::string now = std::to_string(kStart * kNanos + 1);
  // The message alone fills the limit, and the JSON around it pushes the file over.
  const std::string huge = "{\"message\":\"" + std::string(kSharedFileLimit, 'x') + "\",\"title\":\"T\",\"ts\":" + now +
                           "}";
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"empty", ""},
      {"broken JSON", "{\"ts\":" + now + ",\"title\":\"T\""},
      {"not an object", "[1,2,3]"},
      {"ts of the wrong type", "{\"ts\":\"" + now + "\",\"title\":\"T\",\"message\":\"M\"}"},
      {"huge", huge},
      {"deeply nested", std::string(50000, '[')},
      {"invalid UTF-8", "{\"ts\":" + now + ",\"title\":\"\xff\xfe\",\"message\":\"M\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeNotifyText(c.content);
    tick();
    EXPECT_TRUE(ui_.balloons().empty());
    EXPECT_TRUE(ui_.boxes().empty());
  }
  // Skipping bad files must not stop the reading: the next good record is shown.
  ui_.answer(kOk);
  writeNotify(record(0, "Good", "Shown"));
  tick();
  EXPECT_EQ(ui_.balloons().size(), 1u);
}

TEST_F(Tray, HostileStatusFilesGiveTheInstalledTexts) {
  const std::string cases[] = {
      "",
      "{\"last\":",
      "null",
      "{\"last\":\"yesterday\"}",
      "{\"company\":\"" + std::string(kSharedFileLimit, 'c') + "\",\"last\":1772719629}",
  };
  for (const auto& content : cases) {
    // The cut keeps the oversized case from flooding the test output.
    SCOPED_TRACE(content.substr(0, 40));
    ASSERT_TRUE(isOk(platform::writeFile(statusPath(), content, 0644)));
    EXPECT_EQ(trayText().tooltip, "Nimbrel: installed");
  }
}

TEST_F(Tray, NoAnswersAgainAnHourLaterWithTheSameRequest) {
  // The recorder stands in for the shutdown tool, so answering Yes does not restart the machine
  // that runs the test.
  testing::ToolRecorder tools;
  tools.answer("shutdown", 0);
  ASSERT_TRUE(isOk(platform::makeDirs(repliesPath())));
  ui_.answer(kNo);
  writeNotify(record(0, "Nimbrel update", "Faster scans.", "restart", "cmd-5"));
  tick();
  ASSERT_EQ(ui_.boxes().size(), 1u);

  // 708 ticks, which is one minute short of the hour.
  tick(12 * 59);  // 59 minutes
  EXPECT_EQ(ui_.boxes().size(), 1u) << "not before the hour is over";

  ui_.answer(kYes);
  // The 13 ticks add 65 seconds and bring the time since the first prompt to 60 minutes and 5
  // seconds, just past the hour.
  tick(12 + 1);
  ASSERT_EQ(ui_.boxes().size(), 2u);
  EXPECT_EQ(ui_.boxes()[1].text, ui_.boxes()[0].text) << "the same prompt with the same notes";
  // Two more hours, enough for two further reminders if Yes had not ended them.
  tick(12 * 120);
  EXPECT_EQ(ui_.boxes().size(), 2u) << "after Yes nothing comes back";

  auto names = platform::listDir(repliesPath());
  ASSERT_TRUE(names.ok());
  ASSERT_EQ(names.value.size(), 2u);
  std::vector<std::string> contents;
  for (const auto& n : names.value) contents.push_back(platform::readFile(platform::joinPath(repliesPath(), n)).value);
  // Reply files are named by their time, so in name order the No comes before the Yes.
  EXPECT_EQ(contents, (std::vector<std::string>{"{\"choice\":\"remind me in 1 hour\",\"id\":\"cmd-5\"}",
                                                "{\"choice\":\"restart now\",\"id\":\"cmd-5\"}"}));
  // Only the Yes may start a restart; the No leaves a reply and nothing else.
  EXPECT_EQ(tools.calls("shutdown").size(), 1u);
}

TEST_F(Tray, AReminderIsNotAskedTwiceWhileItsPromptIsOpen) {
  testing::ToolRecorder tools;
  tools.answer("shutdown", 0);
  ui_.answer(kNo);
  writeNotify(record(0, "Nimbrel update", "", "restart", "cmd-6"));
  tick();
  // The reminder's prompt stays open for ten minutes of ticks.
  ui_.answer(kYes, [&] { tick(120); });
  // 61 minutes of ticks reach the reminder, and its callback then runs another 10 minutes inside
  // the open prompt. The reminder must be cleared before the prompt opens, or those inner ticks
  // would ask again.
  tick(12 * 61);
  EXPECT_EQ(ui_.boxes().size(), 2u);
}

TEST(RunTray, SecondInstanceEndsAtOnceWithoutAWindow) {
  AgentSandbox sandbox;
  FakeClock clock(kStart);
  platform::HeadlessUi ui;
  platform::setUiForTesting(&ui);
  ui.setSessionTaken(true);
  runTray();
  // The window is a local variable, so the global pointer to it has to be reset before the test
  // ends.
  platform::setUiForTesting(nullptr);
  EXPECT_TRUE(ui.tooltips().empty());
}

TEST(RunTray, RunsTheTimerAndShowsTheFirstTooltip) {
  AgentSandbox sandbox;
  FakeClock clock(kStart);
  platform::HeadlessUi ui;
  platform::setUiForTesting(&ui);
  // 12 ticks are one minute, which is why the clock ends at kStart + 60.
  ui.setTicks(12);
  ASSERT_TRUE(isOk(platform::writeFile(
      trayNotifyPath(), dumpCompact(notifyRecordToJson({(kStart - 10) * kNanos, "T", "M", "info", ""})), 0644)));
  runTray();
  platform::setUiForTesting(nullptr);
  // The first tooltip is set at the start and the second by the twelfth tick.
  EXPECT_EQ(ui.tooltips(), (std::vector<std::u16string>{u"Nimbrel: installed", u"Nimbrel: installed"}));
  EXPECT_EQ(ui.balloons().size(), 1u);
  EXPECT_EQ(clock.nowUnixSeconds(), kStart + 60);
}

TEST(RunTray, AWindowThatCannotBeMadeEndsQuietly) {
  AgentSandbox sandbox;
  platform::HeadlessUi ui;
  platform::setUiForTesting(&ui);
  // runTray must come back by itself when there is no window to run the loop on.
  ui.setWindowFails(true);
  runTray();
  platform::setUiForTesting(nullptr);
  EXPECT_FALSE(ui.running());
}

TEST(U16, ConvertsForTheSystemCalls) {
  EXPECT_EQ(u16("Nimbrel"), std::u16string(u"Nimbrel"));
  EXPECT_EQ(u16("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"), std::u16string(u"caf\u00e9 \u20ac \U0001F600"));
  EXPECT_EQ(u16(""), std::u16string());
  // The explicit length keeps the NUL in the string. The result is empty instead of a shortened
  // text, because a system call would stop reading at the NUL.
  EXPECT_FALSE(u16(std::string("a\0b", 3)).has_value());
  // The literal is split so that the b is not read as a further digit of \xFF. The final C3
  // announces a second byte that does not follow, so it becomes one U+FFFD.
  EXPECT_EQ(u16("a\xFF"
                "b\xC3"),
            std::u16string(u"a\ufffdb\ufffd"))
      << "invalid bytes become U+FFFD";
  // These three bytes would decode to a lone surrogate, which UTF-8 forbids, so each byte is
  // replaced by itself.
  EXPECT_EQ(u16("\xED\xA0\x80"), std::u16string(u"\ufffd\ufffd\ufffd")) << "an encoded surrogate is not UTF-8";
  EXPECT_EQ(platform::toUtf8(u"caf\u00e9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace nimbrel
