#pragma once
// Where the double-click installer finds what it needs: the installed program's place, the
// enrolment code and server address in `code.txt` beside it, or the code in its file name.
#include <optional>
#include <string>

#include "base/names.h"

namespace nimbrel {

/// The file beside the installer that may hold the code and the server address.
inline constexpr const char* kCodeFile = names::kCodeFile;

/// %ProgramFiles%\Nimbrel\nimbrel-agent.exe ("C:\Program Files" when ProgramFiles is empty).
std::string installedProgramPath();

struct CodeFile {
  std::string code;
  std::string server;  ///< empty when the file names none
};
/// The first word of `text` is the code, the second (when present) the server address; words
/// are separated by runs of white space and the rest is ignored. Nothing when there is no word.
std::optional<CodeFile> parseCodeFile(const std::string& text);
/// `code.txt` in `folder`, opened without following links and read with a size limit;
/// nothing when it is missing, unreadable or empty.
std::optional<CodeFile> readCodeFile(const std::string& folder);

/// The code in a program file name: "SETUP-" followed by four groups of four characters of
/// A-Z and 2-9 joined by "-", in any letter case; returned in upper case without "SETUP-".
/// The first such place in the name counts. Empty when there is none.
std::string codeFromFileName(const std::string& fileName);

/// True when `server` is the build's own server address; any other needs the person's word.
bool isBuildServer(const std::string& server);
/// True when `server` is printable ASCII without spaces: what the screen shows is what is used.
bool plainServerText(const std::string& server);

/// True when both paths name the same file, letter case aside.
bool samePathIgnoringCase(const std::string& a, const std::string& b);

}  // namespace nimbrel
