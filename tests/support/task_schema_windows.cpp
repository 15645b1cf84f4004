// xmllint and the schema are Linux files. Under Wine a Windows program can still start a Linux
// program (Wine starts a file that is no Windows program with fork and exec), though without a
// process handle to wait on and without its output: a shell script runs xmllint into a file
// and writes its exit status last, and the check waits for that file.
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/handle_windows.h"
#include "platform/wide_windows.h"
#include "support/task_schema.h"
#include "support/test_env.h"
#include "support/wine.h"

namespace nimbrel::testing {
namespace {

// Z: is the Unix root in a Wine prefix, as for the test programs' own paths.
constexpr wchar_t kShell[] = L"Z:\\bin\\sh";

/// The Unix path Wine gives a Windows path; empty when it has none.
std::string unixPath(const std::string& windowsPath) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = toUnix ? toUnix(platform::widen(windowsPath).c_str()) : nullptr;
  if (!name) return "";
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

const std::string kSchema = std::string(NIMBREL_SHARED_DATA_DIR) + "/task-scheduler-schema.xsd";

/// The Windows path of a Unix path in a Wine prefix.
std::string underZ(const std::string& unix) {
  std::string out = "Z:" + unix;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string taskSchemaUnavailable() {
  if (!runningUnderWine()) return "xmllint and the schema are Linux files: only Wine can start them from Windows";
  if (std::string(NIMBREL_XMLLINT).empty()) return "xmllint was not found when the tests were configured";
  // The shared data folder stands beside the repository; a clone elsewhere has none.
  if (!platform::fileExists(underZ(kSchema))) return "the Task Scheduler schema is not there: " + kSchema;
  return "";
}

::testing::AssertionResult validTaskDefinition(const std::string& document) {
  if (auto why = taskSchemaUnavailable(); !why.empty()) return ::testing::AssertionFailure() << why;
  TempDir dir;
  const std::string here = unixPath(dir.path());
  if (here.empty()) return ::testing::AssertionFailure() << "no Unix path for " << dir.path();
  const std::string script = shellQuoted(NIMBREL_XMLLINT) + " --noout --schema " + shellQuoted(kSchema) + " " +
                             shellQuoted(here + "/task.xml") + " >" + shellQuoted(here + "/output") +
                             " 2>&1\necho $? >" + shellQuoted(here + "/status.part") + "\nmv " +
                             shellQuoted(here + "/status.part") + " " + shellQuoted(here + "/status") + "\n";
  if (!platform::writeFile(dir.file("task.xml"), document).ok() ||
      !platform::writeFile(dir.file("check.sh"), script).ok())
    return ::testing::AssertionFailure() << "cannot write into " << dir.path();

  std::wstring commandLine = L"sh \"" + platform::widen(here + "/check.sh") + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(kShell, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &started))
    return ::testing::AssertionFailure() << "cannot start the shell: error " << GetLastError();
  platform::WinHandle thread(started.hThread), process(started.hProcess);

  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!platform::fileExists(dir.file("status"))) {
    if (std::chrono::steady_clock::now() > giveUp) return ::testing::AssertionFailure() << "xmllint did not finish";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string status = platform::readFile(dir.file("status")).value;
  if (status == "0\n") return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "xmllint: exit status " << status
                                       << platform::readFile(dir.file("output")).value;
}

}  // namespace nimbrel::testing
