/*
 * Pins down the task definitions handed to the Windows Task Scheduler. taskXML builds the agent's
 * document from a program path, and taskDocument writes a TaskDefinition that the caller filled
 * in; xmlEsc covers the escaping of text. The tests mostly compare exact text: UTF-16 results lose
 * their two mark bytes and are decoded to UTF-8 first. A further test passes the same documents to
 * a schema check, and the last one follows TaskDefinitionFile, which keeps such text on disk for
 * as long as the object lives.
 */
#include "foundation/task_definition.h"

#include <gtest/gtest.h>

#include "foundation/paths.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/temp_name.h"
#include "platform/tool_output.h"
#include "support/task_schema.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

// Expected for the path C:\Program Files\R&D "x"\nimbrel-agent.exe. The &quot; marks belong to
// that path; the command itself gets no quotes although it contains spaces. S-1-5-18 is the local
// system account, and PT0S means no time limit, so the scheduler does not stop a long-running
// agent.
const std::string kAgentDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
    "  <RegistrationInfo><Description>Nimbrel endpoint agent (Dravenor)</Description></RegistrationInfo>\r\n"
    "  <Triggers><BootTrigger><Enabled>true</Enabled></BootTrigger></Triggers>\r\n"
    "  <Principals><Principal id=\"Author\"><UserId>S-1-5-18</UserId><RunLevel>HighestAvailable</RunLevel>"
    "</Principal></Principals>\r\n"
    "  <Settings>\r\n"
    "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\r\n"
    "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
    "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
    "    <StartWhenAvailable>true</StartWhenAvailable>\r\n"
    "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\r\n"
    "    <RestartOnFailure><Interval>PT1M</Interval><Count>255</Count></RestartOnFailure>\r\n"
    "    <Enabled>true</Enabled>\r\n"
    "  </Settings>\r\n"
    "  <Actions Context=\"Author\"><Exec><Command>C:\\Program Files\\R&amp;D &quot;x&quot;\\nimbrel-agent.exe</Command>"
    "<Arguments>run</Arguments></Exec></Actions>\r\n"
    "</Task>";

// One pass matters because the replacements contain "&" themselves. If "&" were replaced after
// "<", the new "&lt;" would turn into "&amp;lt;". Text that already looks escaped is escaped
// again, so the reader gets back exactly what was put in. Apostrophes and multi-byte characters
// stay as they are.
TEST(XmlEsc, EscapesTheFourCharactersInOnePass) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"C:\\a&b\\x.exe", "C:\\a&amp;b\\x.exe"},
      {"&lt;", "&amp;lt;"},
      {"<>\"&", "&lt;&gt;&quot;&amp;"},
      {"team's tools", "team's tools"},
      {"\xC3\xA9\xE2\x80\x99", "\xC3\xA9\xE2\x80\x99"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(xmlEsc(in), want) << in;
}

TEST(TaskXml, Utf8IsTheDocumentByteForByte) {
  EXPECT_EQ(taskXML("C:\\Program Files\\R&D \"x\"\\nimbrel-agent.exe", false), kAgentDocument);
}

TEST(TaskXml, Utf16HasTheMarkAndTheSameText) {
  const std::string path = "C:\\Program Files\\R&D \"x\"\\nimbrel-agent.exe";
  const std::string utf16 = taskXML(path, true);
  ASSERT_GE(utf16.size(), 2u);
  EXPECT_EQ(utf16.substr(0, 2), "\xFF\xFE");
  std::string expected = kAgentDocument;
  // The declaration names the encoding, and it is the only text that differs between the two
  // forms. The first "UTF-8" in the document is the one in the declaration.
  expected.replace(expected.find("UTF-8"), 5, "UTF-16");
  EXPECT_EQ(platform::utf16LeToUtf8(utf16.substr(2)), expected);
  EXPECT_EQ(utf16.size(), 2 + 2 * expected.size());  // all ASCII: one unit each
  // The length is given because the literal contains a zero byte, at which the string would
  // otherwise stop. The last unit is ">" itself, so neither a line end nor a terminating zero
  // follows.
  EXPECT_EQ(utf16.substr(utf16.size() - 2), std::string(">\0", 2));
}

TEST(TaskXml, CharactersBeyondTheBasicPlaneBecomeSurrogatePairs) {
  const std::string utf16 = taskXML("C:\\\xF0\x9F\x9B\xA1\\a.exe", true);  // U+1F6E1
  // U+1F6E1 less 0x10000 is 0xF6E1. Its upper bits 0x3D give D83D and its lower ten bits 0x2E1
  // give DEE1; with the low byte first that is 3D D8 E1 DE.
  const std::string pair("\x3D\xD8\xE1\xDE", 4);
  // The backslashes on both sides, each as a full two-byte unit, show that the pair stands alone
  // with nothing added around it.
  EXPECT_NE(utf16.find(std::string("\\\0", 2) + pair + std::string("\\\0", 2)), std::string::npos);
  EXPECT_NE(platform::utf16LeToUtf8(utf16.substr(2)).find("C:\\\xF0\x9F\x9B\xA1\\a.exe"), std::string::npos);
}

TEST(TaskXml, EndsWithoutALineEndAndUsesCrLfOnly) {
  for (bool utf16 : {false, true}) {
    std::string text = taskXML("C:\\a.exe", utf16);
    // The mark is cut off first, so both encodings go through the same checks as plain UTF-8 text.
    if (utf16) text = platform::utf16LeToUtf8(text.substr(2));
    EXPECT_EQ(text.substr(text.size() - 7), "</Task>");
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        ASSERT_EQ(text[i - 1], '\r') << "bare LF at " << i;
      }
    }
  }
}

// The status icon's two tasks, as its deployment describes them: the writer must produce
// their layouts too (one line per child of the root, LF, quoted command).
TaskDefinition statusIconShape(bool now) {
  // now chooses between two tasks. Without it the task starts at logon for S-1-5-4, the group of
  // interactively logged-on users; with it the task has no trigger and belongs to one named user,
  // with that user's interactive token.
  TaskDefinition d;
  d.description = now ? "Shows the Nimbrel status icon now (Dravenor)"
                      : "Shows the Nimbrel status icon next to the clock (Dravenor)";
  // An empty trigger list makes the writer leave out the Triggers element altogether, which the
  // compact layout test checks.
  if (!now) d.triggers = {TaskTrigger{TaskTrigger::Kind::Logon, "", "", ""}};
  if (now) {
    d.principal.userId = "PC1\\anna";
    d.principal.logonType = "InteractiveToken";
  } else {
    d.principal.groupId = "S-1-5-4";
  }
  d.principal.runLevel = "LeastPrivilege";
  // The settings come out in the order of this list, so moving an entry changes the expected
  // document. The last one differs in name only: Hidden for the immediate task, Enabled for the
  // logon task.
  d.settings = {{"MultipleInstancesPolicy", "IgnoreNew", {}},
                {"DisallowStartIfOnBatteries", "false", {}},
                {"StopIfGoingOnBatteries", "false", {}},
                {"ExecutionTimeLimit", "PT0S", {}},
                {now ? "Hidden" : "Enabled", "true", {}}};
  d.program = "C:\\Program Files\\R&D\\nimbrel-tray.exe";
  // The quotes are put around the path as plain characters, outside the escaping: the document has
  // "C:\Program Files\R&amp;D\nimbrel-tray.exe" with real quotation marks, not &quot;.
  d.quoteProgram = true;
  d.arguments = "tray";
  return d;
}

TEST(TaskDocument, CompactLayoutWithQuotedCommand) {
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
      "  <RegistrationInfo><Description>Shows the Nimbrel status icon next to the clock (Dravenor)</Description>"
      "</RegistrationInfo>\n"
      "  <Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger></Triggers>\n"
      "  <Principals><Principal id=\"Author\"><GroupId>S-1-5-4</GroupId><RunLevel>LeastPrivilege</RunLevel>"
      "</Principal></Principals>\n"
      "  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy><DisallowStartIfOnBatteries>false"
      "</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><ExecutionTimeLimit>PT0S"
      "</ExecutionTimeLimit><Enabled>true</Enabled></Settings>\n"
      "  <Actions Context=\"Author\"><Exec><Command>\"C:\\Program Files\\R&amp;D\\nimbrel-tray.exe\"</Command>"
      "<Arguments>tray</Arguments></Exec></Actions>\n"
      "</Task>";
  const std::string doc = taskDocument(statusIconShape(false), TaskEncoding::Utf16);
  EXPECT_EQ(doc.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(platform::utf16LeToUtf8(doc.substr(2)), expected);

  const std::string now = platform::utf16LeToUtf8(taskDocument(statusIconShape(true), TaskEncoding::Utf16).substr(2));
  EXPECT_EQ(now.find("<Triggers>"), std::string::npos);
  EXPECT_NE(now.find("<Principal id=\"Author\"><UserId>PC1\\anna</UserId><LogonType>InteractiveToken</LogonType>"
                     "<RunLevel>LeastPrivilege</RunLevel></Principal>"),
            std::string::npos);
}

TEST(TaskDocument, EveryDefinitionValidatesAgainstTheSchema) {
  // The helper returns the reason why the check cannot run; an empty text means that it can.
  if (auto why = testing::taskSchemaUnavailable(); !why.empty()) GTEST_SKIP() << why;
  // Holds each character that xmlEsc replaces and an apostrophe, so a gap in the escaping would
  // make the document invalid.
  const std::string odd = "C:\\Apps\\team's <tools> & \"more\"\\nimbrel-agent.exe";
  EXPECT_TRUE(testing::validTaskDefinition(taskXML(odd, false)));
  EXPECT_TRUE(testing::validTaskDefinition(taskXML(odd, true)));
  EXPECT_TRUE(testing::validTaskDefinition(taskDocument(statusIconShape(false), TaskEncoding::Utf16)));
  EXPECT_TRUE(testing::validTaskDefinition(taskDocument(statusIconShape(true), TaskEncoding::Utf16)));
  // The check itself can fail: a count above an unsigned byte is refused.
  std::string tooMany = taskXML("C:\\a.exe", false);
  // The searched text is 11 characters long. If the agent's count were no longer 255, find would
  // return npos and replace would throw, so this step cannot pass without having changed anything.
  tooMany.replace(tooMany.find("<Count>255<"), 11, "<Count>999<");
  EXPECT_FALSE(testing::validTaskDefinition(tooMany));
}

TEST(TaskDefinitionFile, WrittenPrivatelyUnderAFreshNameAndDeletedAfterwards) {
  testing::AgentSandbox box;
  // Declared outside the block because the name is needed once both file objects are gone.
  std::string path;
  {
    auto a = TaskDefinitionFile::write("nimbrel-task.xml", "first");
    auto b = TaskDefinitionFile::write("nimbrel-task.xml", "second");
    ASSERT_TRUE(isOk(a.status));
    ASSERT_TRUE(isOk(b.status));
    path = a.value.path();
    // Both calls ask for the same name while both files exist. Different paths mean that the
    // second write cannot overwrite a definition still in use, which the two contents read below
    // confirm.
    EXPECT_NE(a.value.path(), b.value.path());
    EXPECT_EQ(platform::dirName(path), stateDir());
    EXPECT_TRUE(platform::isTemporaryNameOf(platform::baseName(path), "nimbrel-task.xml"));
    EXPECT_EQ(platform::readFile(a.value.path()).value, "first");
    EXPECT_EQ(platform::readFile(b.value.path()).value, "second");
    auto info = platform::fileInfo(path);
    ASSERT_TRUE(info);
    // Permission bits are compared only where paths use "/". The mask drops the other mode bits,
    // and 0600 lets only the owner read and write.
    if (platform::pathSeparator() == '/') {
      EXPECT_EQ(info->mode & 0777, 0600u);
    }
  }
  // Nothing deleted the file explicitly; it went when its object left the block. A caller must
  // therefore keep the object until whatever reads the path has finished.
  EXPECT_FALSE(platform::fileExists(path));
}

}  // namespace
}  // namespace nimbrel
