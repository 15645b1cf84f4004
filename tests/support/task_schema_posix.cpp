#include "platform/files.h"
#include "platform/process.h"
#include "support/task_schema.h"
#include "support/test_env.h"

namespace nimbrel::testing {

std::string taskSchemaUnavailable() {
  return std::string(NIMBREL_XMLLINT).empty() ? "xmllint was not found when the tests were configured" : "";
}

::testing::AssertionResult validTaskDefinition(const std::string& document) {
  TempDir dir;
  const std::string file = dir.file("task.xml");
  if (!platform::writeFile(file, document).ok()) return ::testing::AssertionFailure() << "cannot write " << file;
  const std::string schema = std::string(NIMBREL_SHARED_DATA_DIR) + "/task-scheduler-schema.xsd";
  auto r = platform::runProcess(NIMBREL_XMLLINT, {"--noout", "--schema", schema, file},
                                platform::RunLimit::after(std::chrono::seconds(30)));
  if (r.status.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "xmllint: " << r.status.message() << "\n" << r.output;
}

}  // namespace nimbrel::testing
