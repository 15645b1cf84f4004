/*
 * Gathers what cmdInteractive needs before it copies and enrols: the target path, a code with an
 * optional server address, and checks on that address. The code file is asked first;
 * codeFromFileName is the fallback when it yields no code. Missing input comes back as nothing or
 * an empty string, not as an error.
 */
#include "lifecycle/install_sources.h"

#include "base/names.h"
#include "build_settings.h"
#include "foundation/text.h"
#include "platform/env.h"
#include "platform/path_text.h"
#include "platform/user_file.h"

namespace nimbrel {
namespace {

/// A code and an address take a line; anything near this size is not a code file.
constexpr uint64_t kCodeFileLimit = 64 * 1024;

bool codeCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '9'); }

// "XXXX-XXXX-XXXX-XXXX" at `at` in `s` (already upper case).
bool codeAt(const std::string& s, size_t at) {
  // Four groups of four plus three hyphens: 4 * 4 + 3 = 19. The size check that follows keeps s[at
  // + i] inside the string.
  constexpr size_t kLength = 19;
  if (s.size() < at + kLength) return false;
  for (size_t i = 0; i < kLength; ++i) {
    const char c = s[at + i];
    // Hyphens belong at i = 4, 9 and 14, where i % 5 is 4.
    if (i % 5 == 4 ? c != '-' : !codeCharacter(c)) return false;
  }
  return true;
}

}  // namespace

std::string installedProgramPath() {
  std::string programFiles = platform::getEnv("ProgramFiles");
  if (programFiles.empty()) programFiles = "C:\\Program Files";
  return platform::joinPath(platform::joinPath(programFiles, names::kFolder), names::kAgentProgram);
}

std::optional<CodeFile> parseCodeFile(const std::string& text) {
  std::vector<std::string> words = fields(text);
  if (words.empty()) return std::nullopt;
  return CodeFile{words[0], words.size() > 1 ? words[1] : std::string()};
}

std::optional<CodeFile> readCodeFile(const std::string& folder) {
  // Whoever can write the installer's folder may have put anything under this name.
  auto dir = platform::UserFolder::open(folder);
  if (!dir.ok()) return std::nullopt;
  auto file = dir.value.openForReading(kCodeFile);
  if (!file.ok()) return std::nullopt;
  auto text = file.value.read(kCodeFileLimit);
  if (!text.ok()) return std::nullopt;
  return parseCodeFile(text.value);
}

std::string codeFromFileName(const std::string& fileName) {
  const std::string name = toUpper(fileName);
  const std::string prefix = "SETUP-";
  // A failed match moves on by one character, so "SETUP-SETUP-ABCD-EFGH-JKMN-PQRS" fails at 0 and
  // matches at 6.
  for (size_t at = name.find(prefix); at != std::string::npos; at = name.find(prefix, at + 1)) {
    // Text after the 19 characters is not looked at, so a name ending in " (1).exe" still gives
    // its code.
    if (codeAt(name, at + prefix.size())) return name.substr(at + prefix.size(), 19);
  }
  return "";
}

bool isBuildServer(const std::string& server) { return server == build::kDefaultServer; }

bool plainServerText(const std::string& server) {
  if (server.empty()) return false;
  for (unsigned char c : server)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

bool samePathIgnoringCase(const std::string& a, const std::string& b) { return toLower(a) == toLower(b); }

}  // namespace nimbrel
