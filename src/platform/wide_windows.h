#pragma once
// UTF-8 inside the program, UTF-16 only at the call of a W function.
#include <string>

namespace nimbrel::platform {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
std::string narrow(const wchar_t* utf16, size_t length);
/// UTF-8 of a UTF-16 text; false for text with unpaired surrogates, which have no UTF-8 form
/// (a file name changed by the conversion would never open again).
bool narrowStrict(const wchar_t* utf16, size_t length, std::string& out);

}  // namespace nimbrel::platform
