#pragma once
// UTF-8 and UTF-16 on every platform (std::u16string), for texts that must be measured or
// cut in UTF-16 units before they reach a W function. The Windows-only wide helpers are in
// wide_windows.h.
#include <string>
#include <string_view>

namespace nimbrel::platform {

/// UTF-16 of a UTF-8 text; each invalid byte becomes U+FFFD, so any input converts.
std::u16string toUtf16(std::string_view utf8);
/// UTF-8 of a UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view utf16);

}  // namespace nimbrel::platform
