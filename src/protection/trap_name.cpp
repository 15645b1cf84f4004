/*
 * Checks a file name against three rules in turn and returns the reason of the first that matches.
 */
#include "protection/trap_name.h"

#include <vector>

#include "foundation/text.h"
#include "protection/file_kinds.h"

namespace nimbrel {

std::string trapName(const std::string& name) {
  if (name.find("\xE2\x80\xAE") != std::string::npos) return "its name is written backwards to hide what it really is";
  const std::vector<std::string> parts = split(toLower(name), ".");
  // Three parts are needed, so "pdf.exe" passes this rule. "Invoice.PDF .exe" gives "invoice",
  // "pdf " and "exe"; trimming keeps the space from hiding the document extension.
  if (parts.size() >= 3) {
    const std::string program = trimSpace(parts[parts.size() - 1]);
    const std::string document = trimSpace(parts[parts.size() - 2]);
    if (isProgramExtension(program) && isDocumentExtension(document))
      return "it pretends to be a ." + document + " file but is really a program (." + program + ")";
  }
  if (name.find("     ") != std::string::npos && isProgramExtension(extensionOf(name)))
    return "its name hides a program behind many spaces";
  return "";
}

}  // namespace nimbrel
