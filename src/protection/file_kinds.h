#pragma once
// Which file extensions are programs and which are documents, for the trap-name rules and the
// Defender custom scans.
#include <string>

namespace nimbrel {

/// The text after the last "." of the name, in lower case; empty when there is no dot.
std::string extensionOf(const std::string& name);
/// For a lower-case extension without the dot.
bool isProgramExtension(const std::string& ext);
bool isDocumentExtension(const std::string& ext);

}  // namespace nimbrel
