#include "protection/new_file_check.h"

namespace nimbrel {

// The new-file check arrives with the Advanced Protection work.
void checkNewFiles(const Config&) {}
std::vector<std::string> scanFolders() { return {}; }
Result<std::string> fileSHA256(const std::string&) { return Error("file hashing is not available in this build yet"); }
std::string trapName(const std::string&) { return ""; }

}  // namespace nimbrel
