/*
 * Pins the exact text of the scheduled task that runs the guard. guardTaskDefinition makes the
 * definition for a program path, taskDocument encodes it as UTF-16, and the test turns that back
 * into UTF-8 to compare it. Where the task schema is available, the document is also validated
 * against it.
 */
#include <gtest/gtest.h>

#include "lifecycle/guard.h"
#include "platform/tool_output.h"
#include "support/task_schema.h"

namespace nimbrel {
namespace {

TEST(GuardTask, DefinitionByteForByte) {
  // The blank in this path is why the command must be quoted, and the ampersand has to be escaped
  // or the XML would be malformed.
  const std::string doc = taskDocument(guardTaskDefinition("C:\\Program Files\\R&D\\nimbrel-agent.exe"),
                                       TaskEncoding::Utf16);
  ASSERT_EQ(doc.substr(0, 2), "\xFF\xFE");
  // The task runs as Local System three minutes after boot and, by a second trigger, every five
  // minutes without an end. A run is stopped after two minutes, so it is over before the next
  // repetition is due.
  EXPECT_EQ(platform::utf16LeToUtf8(doc.substr(2)),
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
            "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
            "  <RegistrationInfo><Description>Keeps Nimbrel protection running (Dravenor)</Description>"
            "</RegistrationInfo>\n"
            "  <Triggers>\n"
            "    <BootTrigger><Enabled>true</Enabled><Delay>PT3M</Delay></BootTrigger>\n"
            "    <TimeTrigger><Repetition><Interval>PT5M</Interval><StopAtDurationEnd>false</StopAtDurationEnd>"
            "</Repetition><StartBoundary>2026-01-01T00:00:00</StartBoundary><Enabled>true</Enabled></TimeTrigger>\n"
            "  </Triggers>\n"
            "  <Principals><Principal id=\"Author\"><UserId>S-1-5-18</UserId><RunLevel>HighestAvailable</RunLevel>"
            "</Principal></Principals>\n"
            "  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy><DisallowStartIfOnBatteries>false"
            "</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><StartWhenAvailable>"
            "true</StartWhenAvailable><ExecutionTimeLimit>PT2M</ExecutionTimeLimit><Enabled>true</Enabled><Hidden>"
            "true</Hidden></Settings>\n"
            "  <Actions Context=\"Author\"><Exec><Command>\"C:\\Program Files\\R&amp;D\\nimbrel-agent.exe\"</Command>"
            "<Arguments>guard</Arguments></Exec></Actions>\n"
            "</Task>");
  if (auto why = testing::taskSchemaUnavailable(); !why.empty()) GTEST_SKIP() << why;
  EXPECT_TRUE(testing::validTaskDefinition(doc));
}

}  // namespace
}  // namespace nimbrel
