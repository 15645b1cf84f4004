#include "platform/oem_text.h"
#include "platform/tool_output.h"

namespace nimbrel::platform {

// The development host's tools already print UTF-8.
std::string oemToUtf8(std::string_view raw) { return std::string(raw); }

}  // namespace nimbrel::platform
