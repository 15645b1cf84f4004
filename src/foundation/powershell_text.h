#pragma once
// Text put into PowerShell scripts that the agent builds.
#include <string>

namespace nimbrel {

/// `text` for the inside of a single-quoted PowerShell string: PowerShell ends such a string
/// at any of five quote characters (U+0027, U+2018, U+2019, U+201A, U+201B), so each of them
/// is doubled. The caller adds the enclosing quotes.
std::string powerShellQuoted(const std::string& text);
/// `text` as a whole single-quoted PowerShell string, quotes included: inside it nothing but
/// the five quote characters is special, so no text can end it early or run code.
std::string powerShellLiteral(const std::string& text);

}  // namespace nimbrel
