#pragma once
// Argument vectors as the one command line a Windows program receives. Pure text, so both
// builds test it.
#include <string>
#include <vector>

namespace nimbrel::platform {

/// The single command line that makes a Windows program (MSVC runtime rules) receive exactly
/// `argv`: bare arguments stay bare; others are quoted, with backslashes before a quote doubled
/// plus one, and backslashes at the end doubled; an empty argument becomes "".
std::string windowsCommandLine(const std::vector<std::string>& argv);

/// The command line as cmd.exe reads it: an argument that is empty or holds a blank, a tab or
/// a quote is wrapped in quotes as it is, without escapes (cmd knows none inside quotes); the
/// others stay bare. What cmd then does with quotes inside an argument is the caller's design.
std::string cmdCommandLine(const std::vector<std::string>& argv);

}  // namespace nimbrel::platform
