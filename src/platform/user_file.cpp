#include "platform/user_file.h"

#include <utility>

namespace nimbrel::platform {

// Ownership is the same on every platform; only what closeOwned() closes differs.

UserFile::UserFile(intptr_t native, std::string name, std::string folderPath, intptr_t folder)
    : native_(native), name_(std::move(name)), folderPath_(std::move(folderPath)), folder_(folder) {}

UserFile::UserFile(UserFile&& o) noexcept
    : native_(std::exchange(o.native_, -1)),
      name_(std::move(o.name_)),
      folderPath_(std::move(o.folderPath_)),
      folder_(std::exchange(o.folder_, -1)) {}

UserFile& UserFile::operator=(UserFile&& o) noexcept {
  if (this != &o) {
    closeOwned();
    native_ = std::exchange(o.native_, -1);
    folder_ = std::exchange(o.folder_, -1);
    name_ = std::move(o.name_);
    folderPath_ = std::move(o.folderPath_);
  }
  return *this;
}

UserFile::~UserFile() { closeOwned(); }

UserFolder::UserFolder(UserFolder&& o) noexcept
    : native_(std::exchange(o.native_, -1)), path_(std::move(o.path_)), resolved_(std::move(o.resolved_)) {}

UserFolder& UserFolder::operator=(UserFolder&& o) noexcept {
  if (this != &o) {
    closeOwned();
    native_ = std::exchange(o.native_, -1);
    path_ = std::move(o.path_);
    resolved_ = std::move(o.resolved_);
  }
  return *this;
}

UserFolder::~UserFolder() { closeOwned(); }

}  // namespace nimbrel::platform
