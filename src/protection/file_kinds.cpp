/*
 * Takes the extension from a file name and looks it up in two fixed, disjoint sets; an extension
 * in neither set is neither program nor document.
 */
#include "protection/file_kinds.h"

#include <set>

#include "foundation/text.h"

namespace nimbrel {

std::string extensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  // "report.pdf.EXE" gives "exe", so the last extension decides; a name ending in a dot gives an
  // empty string, which is in neither set.
  return dot == std::string::npos ? std::string() : toLower(name.substr(dot + 1));
}

bool isProgramExtension(const std::string& ext) {
  // Built once, on the first call. The lookup is case-sensitive, so "EXE" would not match.
  static const std::set<std::string> kPrograms = {"exe", "scr", "com", "pif", "bat", "cmd",     "vbs",
                                                  "vbe", "js",  "jse", "wsf", "hta", "lnk",     "msi",
                                                  "ps1", "jar", "iso", "img", "app", "command", "sh"};
  return kPrograms.count(ext) > 0;
}

bool isDocumentExtension(const std::string& ext) {
  static const std::set<std::string> kDocuments = {"pdf",  "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "jpg",
                                                   "jpeg", "png", "zip",  "rar", "csv",  "rtf", "mp4",  "mp3", "html"};
  return kDocuments.count(ext) > 0;
}

}  // namespace nimbrel
