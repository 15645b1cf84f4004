#pragma once
// Readable texts for WinHTTP's error codes (12001 to 12200), which the system message table
// does not hold: "windows error 12029" tells an administrator nothing.
#include <string>

namespace nimbrel::platform {

/// English text of a WinHTTP or Win32 error code, lower-cased first letter, no final period.
std::string winHttpErrorText(unsigned long code);

}  // namespace nimbrel::platform
