// Registration, unregistration and the shortcut against recorded tools.
#include "lifecycle/service_registration.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "foundation/paths.h"
#include "foundation/version.h"
#include "lifecycle/start_menu.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/temp_name.h"
#include "support/task_schema.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

using Calls = std::vector<std::vector<std::string>>;

// Registration is checked as a sequence of commands: the recorder answers in place of the system
// tools, and the tests compare the full list of calls in order. The fixture builds that list from
// blocks: before() for the preparation, the task creation attempts, entry() for the uninstall
// entry and after() for the shortcut and the start. Schtasks decides which attempt is refused, and
// so how far registerService falls back. The MSI flag and the temporary suffix are shared by the
// whole process, so each test resets them.
const std::string kRoot = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kKey = kRoot + "\\Nimbrel";

// schtasks as registration meets it: /Create /XML keeps the definition it was given (`seen`)
// and answers by its encoding; the plain /Create and /Run answer as told.
struct Schtasks {
  // Exit codes to answer with: 0 accepts, anything else refuses.
  int utf16 = 0, utf8 = 0, plain = 0, run = 0;
  // Definitions in the order they were tried, which lets a test tell the UTF-16 attempt from the
  // UTF-8 one.
  std::vector<std::string> seen;
};

// The tools registration runs: icacls, reg without an uninstall list (no MSI detection),
// PowerShell and `schtasks`.
void answerTools(testing::ToolRecorder& tools, Schtasks& schtasks) {
  // The 1 answers every reg command, the adds included, and registration still succeeds: a failed
  // write of the uninstall entry does not fail it.
  tools.answer("icacls", 0).answer("reg", 1).answer("powershell", 0);
  // The answers are held by reference, so a test can change them after set-up, as one does with
  // run. The object must therefore outlive the last tool call.
  tools.respond("schtasks", [&schtasks](const std::vector<std::string>& args) {
    int status = 0;
    std::string refusal = "ERROR: refused.\n";
    // The arguments come without the tool's name, so for /Create /TN name /XML path /F the switch
    // is at index 3 and the path at 4.
    if (args[0] == "/Create" && args.size() > 4 && args[3] == "/XML") {
      // The definition has to be read during the call, because its file is gone once
      // registerService returns.
      schtasks.seen.push_back(testing::handedDefinition(args));
      // FF FE is the byte order mark of little-endian UTF-16; a definition without it is taken as
      // UTF-8.
      status = schtasks.seen.back().substr(0, 2) == "\xFF\xFE" ? schtasks.utf16 : schtasks.utf8;
    } else if (args[0] == "/Create") {
      status = schtasks.plain;
    } else if (args[0] == "/Run") {
      status = schtasks.run;
      refusal = "ERROR: cannot run.\n";
    }
    // Other commands, such as /End, keep status 0 and print nothing.
    return testing::finishedRun(status, status ? refusal : "");
  });
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    // Temporary names normally vary; a fixed suffix makes the definition's path predictable enough
    // to compare.
    platform::setTemporarySuffixForTesting("fixed");
    // Detection can set this flag during a test, and a set flag would keep the next registration
    // from writing its uninstall entry.
    setMsiFlag(false);
    // The program that gets registered is the running one, here the test binary.
    program = platform::ownProgramPath().value;
    answerTools(tools, schtasks);
  }
  void TearDown() override {
    platform::setTemporarySuffixForTesting("");
    setMsiFlag(false);
  }

  std::string definitionPath() const { return platform::joinPath(stateDir(), "nimbrel-task.xml.nimbrel-tmp-fixed"); }
  // Both encodings use this same command and path, so only the file's content tells the attempts
  // apart.
  std::vector<std::string> xmlCreate() const {
    return {"schtasks", "/Create", "/TN", "Nimbrel Agent", "/XML", definitionPath(), "/F"};
  }
  // The inner quotes belong to the value of /TR: they keep a program path with blanks in one
  // piece, apart from the argument "run".
  std::vector<std::string> plainCreate() const {
    return {"schtasks", "/Create", "/TN", "Nimbrel Agent", "/TR", "\"" + program + "\" run", "/SC", "ONSTART",
            "/RU",      "SYSTEM",  "/RL", "HIGHEST",       "/F"};
  }
  // icacls drops inherited rights and gives full control to SYSTEM (S-1-5-18) and Administrators
  // (S-1-5-32-544), passed on to files and subfolders. It runs before the task definition is
  // written into that folder.
  Calls before() const {
    return {{"icacls", stateDir(), "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F", "*S-1-5-32-544:(OI)(CI)F"},
            {"schtasks", "/End", "/TN", "Nimbrel Agent"}};
  }
  // The query comes first because its answer decides whether the entry is written at all.
  Calls entry() const {
    Calls c = {{"reg", "query", kRoot, "/s"}};
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"DisplayName", "Nimbrel Agent"},
        {"DisplayVersion", std::string("1.0.1.") + buildNumber()},
        {"Publisher", "Dravenor"},
        {"UninstallString", "\"" + program + "\" remove"},
        {"DisplayIcon", program},
        {"URLInfoAbout", build::kProductUrl},
        {"HelpLink", std::string("mailto:") + build::kSupportEmail}};
    // Without /t, reg add stores a text value; the three flags below need REG_DWORD named.
    for (const auto& [name, data] : texts) c.push_back({"reg", "add", kKey, "/v", name, "/d", data, "/f"});
    for (const char* name : {"NoModify", "NoRemove", "NoRepair"})
      c.push_back({"reg", "add", kKey, "/v", name, "/t", "REG_DWORD", "/d", "1", "/f"});
    return c;
  }
  // The task is started last, when the entry and the shortcut have been dealt with.
  Calls after() const {
    return {{"powershell", "-NoProfile", "-Command", shortcutScript(startMenuLink(), program)},
            {"schtasks", "/Run", "/TN", "Nimbrel Agent"}};
  }
  static Calls join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }

  testing::AgentSandbox box;
  testing::ToolRecorder tools;
  Schtasks schtasks;
  std::string program;
};

TEST_F(Registration, EncodingsAndFallbacks) {
  struct Case {
    const char* name;
    int utf16, utf8, plain;
    int definitions;  // how many /XML attempts
    bool plainTried;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"UTF-16 accepted", 0, 0, 0, 1, false, false},
      {"UTF-16 refused, UTF-8 accepted", 1, 0, 0, 2, false, false},
      {"both refused, plain command", 1, 1, 0, 2, true, false},
      {"all three refused", 1, 1, 1, 2, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each row takes over from the fixture's, so calls of earlier rows do not
    // mix in.
    testing::ToolRecorder fresh;
    // The values follow the field order of Schtasks; the 0 lets /Run succeed.
    Schtasks answers{c.utf16, c.utf8, c.plain, 0, {}};
    answerTools(fresh, answers);

    RegistrationResult r = registerService();
    const std::vector<std::string>& seen = answers.seen;

    // For "both refused, plain command" this becomes two XML creations followed by the plain one.
    Calls creates;
    for (int i = 0; i < c.definitions; ++i) creates.push_back(xmlCreate());
    if (c.plainTried) creates.push_back(plainCreate());
    if (c.fails) {
      EXPECT_EQ(r.message, "");
      const std::string xmlError = "schtasks /Create /TN Nimbrel Agent /XML " + definitionPath() +
                                   " /F: exit status 1 ERROR: refused.";
      const std::string plainError = "schtasks /Create /TN Nimbrel Agent /TR \"" + program +
                                     "\" run /SC ONSTART /RU SYSTEM /RL HIGHEST /F: exit status 1 ERROR: refused.";
      // The message holds one XML refusal and the plain one, not three: the two XML attempts would
      // read the same here.
      EXPECT_EQ(r.status.message(), xmlError + "; then " + plainError);
      // When no task could be created, nothing later runs: no uninstall entry, no shortcut, no
      // start.
      EXPECT_EQ(fresh.calls(), join({before(), creates}));
    } else {
      EXPECT_TRUE(isOk(r.status));
      EXPECT_EQ(r.message, "background service registered and started");
      EXPECT_EQ(fresh.calls(), join({before(), creates, entry(), after()}));
    }
    // The definitions schtasks saw: UTF-16 first, then UTF-8, each valid; none is left behind.
    ASSERT_EQ(seen.size(), size_t(c.definitions));
    ASSERT_FALSE(seen[0].empty());
    EXPECT_EQ(seen[0].substr(0, 2), "\xFF\xFE");
    if (c.definitions == 2) {
      EXPECT_EQ(seen[1].substr(0, 5), "<?xml");
    }
    for (const auto& definition : seen) EXPECT_TRUE(testing::validTaskDefinition(definition));
    EXPECT_FALSE(platform::fileExists(definitionPath()));
  }
}

TEST_F(Registration, AgentThatCannotStartNowIsStillASuccess) {
  // Only the start is refused, so the task exists with its start at boot. The caller gets success,
  // and the tool's own words go into the message.
  schtasks.run = 1;
  RegistrationResult r = registerService();
  EXPECT_TRUE(isOk(r.status));
  EXPECT_EQ(r.message,
            "background task registered; it could not be started now and will start at the next restart (schtasks /Run "
            "/TN Nimbrel Agent: exit status 1 ERROR: cannot run.)");
}

TEST_F(Registration, DefinitionThatCannotBeWrittenEndsRegistration) {
  // A folder where the definition's file would go: the exclusive create fails.
  ASSERT_TRUE(isOk(platform::makeDirs(definitionPath())));
  // The fallbacks answer a refusal by schtasks; a definition that cannot be written is an error at
  // once.
  RegistrationResult r = registerService();
  EXPECT_FALSE(r.status.ok());
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(tools.calls(), before());  // neither UTF-8 nor the plain command was tried
}

TEST_F(Registration, DryRunPlansEverythingButTheUninstallListQuery) {
  testing::EnvOverride env;
  env.set("NIMBREL_DRYRUN", "1");
  RegistrationResult r = registerService();
  ASSERT_TRUE(isOk(r.status));
  std::string plan;
  Calls writes = entry();
  writes.erase(writes.begin());  // the query is started directly, not planned
  // One XML creation is enough here, since a planned command is never refused.
  for (const auto& call : join({before(), {xmlCreate()}, writes, after()})) {
    std::string line;
    // Arguments are joined by blanks and commands by " ; ", with no quoting, as the plan in the
    // message has them.
    for (const auto& a : call) line += (line.empty() ? "" : " ") + a;
    plan += (plan.empty() ? "" : " ; ") + line;
  }
  EXPECT_EQ(r.message, "background service registered and started [dry run: " + plan + "]");
  // The query only reads, and its result settles whether the plan holds the entry's writes.
  EXPECT_EQ(tools.calls(), (Calls{{"reg", "query", kRoot, "/s"}}));
  EXPECT_FALSE(platform::fileExists(definitionPath()));
}

TEST_F(Registration, MsiDetection) {
  struct Case {
    const char* name;
    int regStatus;
    std::string regOutput;
    bool msiBefore;
    bool msiAfter;
  };
  const std::string productCode =
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{0A1B2C3D-1111-2222-3333-"
      "444455556666}\r\n    DisplayName    REG_SZ    Nimbrel Agent\r\n    Publisher    REG_SZ    Dravenor\r\n\r\n";
  // The key differs from ours in letter case only, and the other program has another display name,
  // so neither may count as an installer package.
  const std::string ours =
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NIMBREL\r\n"
      "    DisplayName    REG_SZ    Nimbrel Agent\r\n\r\n"
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other\r\n"
      "    DisplayName    REG_SZ    Other Tool\r\n";
  // The failing query prints the same matching text as the first row: with exit status 1 its
  // output must be ignored.
  const std::vector<Case> cases = {
      {"another installer's entry", 0, productCode, false, true},
      {"only our own entry, any letter case", 0, ours, false, false},
      {"query fails", 1, productCode, false, false},
      {"flag set by the option", 0, productCode, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ToolRecorder fresh;
    fresh.answer("icacls", 0).answer("powershell", 0).answer("schtasks", 0).answer("reg", c.regStatus, c.regOutput);
    setMsiFlag(c.msiBefore);
    ASSERT_TRUE(isOk(registerService().status));
    // A found package entry sets the flag for the rest of the process, not only for this
    // registration.
    EXPECT_EQ(msiFlag(), c.msiAfter);
    Calls reg;
    for (const auto& call : fresh.calls())
      if (call[0] == "reg") reg.push_back(call);
    // Three outcomes: a flag already set skips the registry, a package found now has our own entry
    // deleted so the agent is not listed twice, and otherwise the entry is written.
    if (c.msiBefore) {
      EXPECT_EQ(reg, Calls{});  // no reg command at all
    } else if (c.msiAfter) {
      EXPECT_EQ(reg, (Calls{{"reg", "query", kRoot, "/s"}, {"reg", "delete", kKey, "/f"}}));
    } else {
      EXPECT_EQ(reg, entry());
    }
  }
}

TEST_F(Registration, ShortcutScriptDoublesEveryPowerShellQuote) {
  // U+2019 (right single quote) and U+201B as well as the apostrophe would end the string.
  const std::string link = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Nimbrel status.lnk";
  // The literal is split after \x99 because the "B" of the next word would be taken as a further
  // hex digit.
  const std::string odd =
      "C:\\Apps\\O\xE2\x80\x99"
      "Brien's \xE2\x80\x9B"
      "tools\\nimbrel-agent.exe";
  EXPECT_EQ(shortcutScript(link, odd),
            "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('" + link +
                "');$s.TargetPath='C:\\Apps\\O\xE2\x80\x99\xE2\x80\x99"
                "Brien''s \xE2\x80\x9B\xE2\x80\x9B"
                "tools\\nimbrel-agent.exe';$s.Arguments='status-window';$s.Description='Nimbrel protection "
                "status';$s.Save()");
}

TEST_F(Registration, Unregister) {
  const std::string link = startMenuLink();
  // The shortcut is a real file in the sandbox, so its removal can be seen on disk and not only in
  // the recorded calls.
  ASSERT_TRUE(isOk(platform::makeDirs(platform::dirName(link))));
  ASSERT_TRUE(isOk(platform::writeFile(link, "shortcut")));
  unregisterService();
  // The agent is ended before its task is deleted, and the guard's task goes before the agent's.
  const Calls want = {{"schtasks", "/End", "/TN", "Nimbrel Agent"},
                      {"schtasks", "/Delete", "/TN", "Nimbrel Guard", "/F"},
                      {"schtasks", "/Delete", "/TN", "Nimbrel Agent", "/F"},
                      {"reg", "delete", kKey, "/f"}};
  Calls got = tools.calls();
  // What follows belongs to the status icon's removal.
  ASSERT_GE(got.size(), want.size());
  // Only the first four calls are compared; the size check above keeps the range within the list.
  EXPECT_EQ(Calls(got.begin(), got.begin() + want.size()), want);
  EXPECT_FALSE(platform::fileExists(link));
}

TEST_F(Registration, StartMenuRepair) {
  testing::EnvOverride env;
  const std::string link = startMenuLink();
  std::string underProgramData = box.dir.path();
  for (const char* piece : {"Microsoft", "Windows", "Start Menu", "Programs", "Nimbrel status.lnk"})
    underProgramData = platform::joinPath(underProgramData, piece);
  EXPECT_EQ(link, underProgramData);

  // With this variable set, the repair does nothing, even though the shortcut is missing.
  env.set("NIMBREL_SKIP_ELEVATE", "1");
  ensureStartMenu();
  EXPECT_EQ(tools.calls(), Calls{});

  // An empty value counts as not set.
  env.set("NIMBREL_SKIP_ELEVATE", "");
  ensureStartMenu();
  // The recorder runs no script, so no shortcut appears; the next step has to write one itself.
  EXPECT_EQ(tools.calls(), (Calls{{"powershell", "-NoProfile", "-Command", shortcutScript(link, program)}}));

  // An existing shortcut stays, wherever it points.
  ASSERT_TRUE(isOk(platform::makeDirs(platform::dirName(link))));
  ASSERT_TRUE(isOk(platform::writeFile(link, "another program's shortcut")));
  ensureStartMenu();
  // The one call is still the earlier repair: the check is whether the file exists, not what it
  // holds.
  EXPECT_EQ(tools.calls().size(), 1u);
}

}  // namespace
}  // namespace nimbrel
