#include <windows.h>

#include "platform/oem_text.h"
#include "platform/tool_output.h"
#include "platform/wide_windows.h"

namespace nimbrel::platform {

std::string oemToUtf8(std::string_view raw) {
  if (raw.empty()) return {};
  // Tool output can be as long as the tool likes; MultiByteToWideChar counts in int.
  if (raw.size() > 0x3FFFFFFF) raw = raw.substr(0, 0x3FFFFFFF);
  const int size = static_cast<int>(raw.size());
  int n = MultiByteToWideChar(CP_OEMCP, 0, raw.data(), size, nullptr, 0);
  if (n <= 0) return std::string(raw);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, raw.data(), size, wide.data(), n);
  return narrow(wide);
}

}  // namespace nimbrel::platform
