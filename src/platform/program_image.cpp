#include "platform/program_image.h"

#include <utility>

namespace nimbrel::platform {

// Owning the handle is the same on every system; only close() differs.
ProgramImage::ProgramImage(ProgramImage&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

ProgramImage& ProgramImage::operator=(ProgramImage&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

ProgramImage::~ProgramImage() { close(); }

}  // namespace nimbrel::platform
