/*
 * Keeps the agent's source key in the registry and writes entries under that source. Registering
 * stores the program's path as the message file, where the viewer finds the wording for an entry's
 * id; writing then needs just the id, the level and the texts. Each call opens what it needs and
 * lets go of it before returning, so no handle is shared between calls.
 */
#include <windows.h>

#include "platform/event_log.h"
#include "platform/handle_windows.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {
namespace {

const wchar_t* const kSourceKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Nimbrel Agent";
// The event log reads the message file at the moment someone looks at an entry: 1 | 2 | 4
// (error, warning, information) are the types the source writes.
constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
// An entry's texts are cut here: the log takes at most 31,839 characters per text.
constexpr size_t kTextUnits = 4000;

WORD eventType(EventLevel level) {
  switch (level) {
    case EventLevel::Information: return EVENTLOG_INFORMATION_TYPE;
    case EventLevel::Warning: return EVENTLOG_WARNING_TYPE;
    case EventLevel::Error: return EVENTLOG_ERROR_TYPE;
  }
  // Reached only by a value outside the enumeration, which is then logged as information.
  return EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

Status registerEventSource(const std::string& programPath) {
  HKEY opened = nullptr;
  LSTATUS created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                    nullptr, &opened, nullptr);
  if (created != ERROR_SUCCESS) return win32Error("the event source could not be registered", created);
  RegistryKey key(opened);
  const std::wstring file = widen(programPath);
  // The size is in bytes and includes the terminating null, as the registry expects of strings: a
  // path of 10 units is stored as 22 bytes.
  LSTATUS set = RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                               reinterpret_cast<const BYTE*>(file.c_str()),
                               static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
  // Skipped when the first value failed, so that `set` still holds that first error for the report
  // below.
  if (set == ERROR_SUCCESS)
    set = RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kTypesSupported),
                         sizeof kTypesSupported);
  key.reset();
  if (set != ERROR_SUCCESS) return win32Error("the event source could not be registered", set);
  return ok();
}

Status removeEventSource() {
  LSTATUS removed = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey);
  if (removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND) return ok();
  return win32Error("the event source could not be removed", removed);
}

Status writeEvent(uint32_t id, EventLevel level, const std::vector<std::string>& texts) {
  // Opened per entry: entries are rare, and a source held open would outlive a removal.
  const OwnedHandle<HANDLE, &DeregisterEventSource> source(
      RegisterEventSourceW(nullptr, widen(kEventSourceName).c_str()));
  if (!source.valid()) return win32Error("the event source could not be opened", GetLastError());
  std::vector<std::wstring> wide;
  for (const std::string& text : texts) {
    std::wstring w = widen(text);
    if (w.size() > kTextUnits) w.resize(kTextUnits);
    wide.push_back(std::move(w));
  }
  // The pointers lead into the strings of `wide`, so they are taken only once it has stopped
  // growing: a reallocation could move the characters of short strings and leave earlier pointers
  // dangling.
  std::vector<LPCWSTR> pointers;
  for (const std::wstring& w : wide) pointers.push_back(w.c_str());
  const BOOL written = ReportEventW(source.get(), eventType(level), 0, id, nullptr, static_cast<WORD>(pointers.size()),
                                    0, pointers.empty() ? nullptr : pointers.data(), nullptr);
  const DWORD error = written ? 0 : GetLastError();
  if (!written) return win32Error("the event could not be written", error);
  return ok();
}

}  // namespace nimbrel::platform
