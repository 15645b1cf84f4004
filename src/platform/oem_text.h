#pragma once
#include <string>
#include <string_view>

namespace nimbrel::platform {

/// Text in the OEM code page as UTF-8 (Windows); unchanged on the development host.
std::string oemToUtf8(std::string_view raw);

}  // namespace nimbrel::platform
