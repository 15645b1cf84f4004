#pragma once
// The trap-name rules: file names made to pass a program off as a document.
#include <string>

namespace nimbrel {

/// Why a file name is a trap, or empty when it is none.
std::string trapName(const std::string& name);

}  // namespace nimbrel
