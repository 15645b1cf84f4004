/*
 * Writes a definition to a temporary file, runs xmllint on it against the shared schema, and turns
 * the run's status into a test result.
 */
#include "platform/files.h"
#include "platform/process.h"
#include "support/task_schema.h"
#include "support/test_env.h"

namespace nimbrel::testing {

namespace {

const std::string kSchema = std::string(NIMBREL_SHARED_DATA_DIR) + "/task-scheduler-schema.xsd";

}  // namespace

std::string taskSchemaUnavailable() {
  if (std::string(NIMBREL_XMLLINT).empty()) return "xmllint was not found when the tests were configured";
  // The shared data folder stands beside the repository; a clone elsewhere has none.
  if (!platform::fileExists(kSchema)) return "the Task Scheduler schema is not there: " + kSchema;
  return "";
}

::testing::AssertionResult validTaskDefinition(const std::string& document) {
  // A caller that did not skip gets a failure with the reason, not a false success.
  if (auto why = taskSchemaUnavailable(); !why.empty()) return ::testing::AssertionFailure() << why;
  TempDir dir;
  const std::string file = dir.file("task.xml");
  if (!platform::writeFile(file, document).ok()) return ::testing::AssertionFailure() << "cannot write " << file;
  // --noout keeps xmllint from echoing the document, so the output in the failure below is its
  // complaints.
  auto r = platform::runProcess(NIMBREL_XMLLINT, {"--noout", "--schema", kSchema, file},
                                platform::RunLimit::after(std::chrono::seconds(30)));
  if (r.status.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "xmllint: " << r.status.message() << "\n" << r.output;
}

}  // namespace nimbrel::testing
