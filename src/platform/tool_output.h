#pragma once
// Windows tools print in the console's OEM code page (netsh, icacls, tasklist, query user,
// cmd's own texts), and wmic in UTF-16 LE. Inside the program text is UTF-8, so a tool's
// output is converted once, before it reaches an error, the log, a command result or a
// user-name check.
#include <string>
#include <string_view>

namespace nimbrel::platform {

/// A tool's output as UTF-8: UTF-16 LE when it looks like that, else the OEM code page on
/// Windows (taken as it is on the development host). NUL characters never survive: text with
/// NULs inside is not something a caller can match or show.
std::string toolOutputText(std::string_view raw);

/// True for output with a UTF-16 LE byte-order mark, or with NUL bytes in most odd positions
/// (what ASCII text looks like in UTF-16 LE without a mark).
bool looksLikeUtf16Le(std::string_view raw);

/// UTF-16 LE to UTF-8 without a byte-order mark; an unpaired surrogate or a lone last byte
/// becomes U+FFFD.
std::string utf16LeToUtf8(std::string_view raw);

}  // namespace nimbrel::platform
