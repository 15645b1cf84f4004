/*
 * Hashes a file in chunks as it is streamed, so the content is never held whole; the path overload
 * opens the file and hands it to the other.
 */
#include "protection/file_sha256.h"

#include "foundation/crypto.h"
#include "platform/path_text.h"

namespace nimbrel {

Result<std::string> fileSHA256(const platform::UserFile& file) {
  Sha256 hash;
  // A failed or over-limit read returns its error, and the partial hash is dropped.
  if (auto st = file.stream(kMaxExaminedBytes, [&](const char* data, size_t n) { hash.update(data, n); }); !st.ok())
    return st.error();
  return hexOf(hash.finish());
}

Result<std::string> fileSHA256(const std::string& path) {
  auto folder = platform::UserFolder::open(platform::dirName(path));
  if (!folder.ok()) return folder.status.error();
  auto file = folder.value.openForReading(platform::baseName(path));
  if (!file.ok()) return file.status.error();
  return fileSHA256(file.value);
}

}  // namespace nimbrel
