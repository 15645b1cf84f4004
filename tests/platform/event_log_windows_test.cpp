// The agent's event source and entries on Windows: the registration Event Viewer reads, and
// the texts of the program's message table with an entry's texts put in. Wine keeps no
// Application log (ReportEventW hands the texts to its "eventlog" debug channel), so what is
// read back here is the registry and the message table.
#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/agent_events.h"
#include "platform/event_log.h"
#include "platform/handle_windows.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

const wchar_t* const kKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Nimbrel Agent";

bool keyExists() {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegistryKey key(opened);
  return true;
}

/// The message `id` of `module` in U.S. English with `texts` as %1, %2...
std::string message(HMODULE module, uint32_t id, const std::vector<std::string>& texts) {
  std::vector<std::wstring> wide;
  for (const auto& t : texts) wide.push_back(widen(t));
  std::vector<DWORD_PTR> arguments;
  for (const auto& w : wide) arguments.push_back(reinterpret_cast<DWORD_PTR>(w.c_str()));
  wchar_t buffer[2048];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                     (texts.empty() ? FORMAT_MESSAGE_IGNORE_INSERTS : 0),
                                 module, id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, 2048,
                                 texts.empty() ? nullptr : reinterpret_cast<va_list*>(arguments.data()));
  return n == 0 ? "<none: " + win32ErrorText(GetLastError()) + ">" : narrow(std::wstring(buffer, n));
}

TEST(EventLogWindows, TheSourceIsRegisteredWithTheProgramAndRemoved) {
  const std::string program = NIMBREL_AGENT_EXE;
  ASSERT_TRUE(isOk(registerEventSource(program)));
  wchar_t file[MAX_PATH * 2] = {};
  DWORD size = sizeof file;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kKey, L"EventMessageFile", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                         file, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(narrow(file), program);
  DWORD types = 0;
  size = sizeof types;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kKey, L"TypesSupported", RRF_RT_REG_DWORD, nullptr, &types, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(types, 7u);
  // Writing goes to the source just registered; Wine accepts it without keeping it.
  EXPECT_TRUE(isOk(writeEvent(events::kStarted.id, events::kStarted.level, {"1.0.1 (build 77)", "Acme", "d1"})));
  ASSERT_TRUE(isOk(removeEventSource()));
  EXPECT_FALSE(keyExists());
  EXPECT_TRUE(isOk(removeEventSource())) << "a source that is gone is what removal wants";
}

TEST(EventLogWindows, TheProgramHoldsTheTextOfEveryEvent) {
  HMODULE module = LoadLibraryExW(widen(NIMBREL_AGENT_EXE).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << win32ErrorText(GetLastError());
  EXPECT_EQ(message(module, events::kStarted.id, {"1.0.1 (build 77)", "Acme Ltd", "d-42"}),
            "Nimbrel Agent 1.0.1 (build 77) started for Acme Ltd (device d-42).\r\n");
  EXPECT_EQ(message(module, events::kCheckinFailing.id, {"3", "connect: refused"}),
            "3 check-ins with the Nimbrel console have failed in a row; the last: connect: refused\r\n");
  for (const AgentEvent& e : allAgentEvents()) {
    const std::string text = message(module, e.id, std::vector<std::string>(static_cast<size_t>(e.texts), "x"));
    EXPECT_NE(text.rfind("<none", 0), 0u) << e.id << ": " << text;
  }
  FreeLibrary(module);
}

}  // namespace
}  // namespace nimbrel::platform
