#pragma once
// Facts about this computer and this process.
#include <cstdint>
#include <string>

namespace nimbrel::platform {

/// The computer name; empty when it cannot be read.
std::string computerName();
/// The account that runs this process as the system names it (DOMAIN\name on Windows); empty when unknown.
std::string processAccountName();
/// Bytes of memory this process holds from the operating system (resident set / working set); 0 when unknown.
uint64_t processMemoryBytes();
/// "amd64" or "arm64": the processor architecture this program was built for.
const char* buildArchitecture();
/// True when standard input is a character device (a console).
bool stdinIsTerminal();

}  // namespace nimbrel::platform
