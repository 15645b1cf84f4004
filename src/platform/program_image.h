#pragma once
// The file this process runs from, held open so that what is read from it later is what runs
// now. Windows lets anyone who may write the program's folder rename a running program and
// put another file under its name; a copy made by name after that copies the other file.
#include <cstdint>
#include <string>

#include "base/status.h"

namespace nimbrel::platform {

class ProgramImage {
 public:
  /// Opens ownProgramPath(). On Windows without write or delete sharing: while it is open
  /// nobody can change, rename or delete the file. Refused when the file at that path is not
  /// the one this process runs from (it was replaced before the open).
  static Result<ProgramImage> open();
  /// The same for another path: refused unless it names the running program's file. For tests.
  static Result<ProgramImage> openPath(const std::string& path);

  ProgramImage() = default;  ///< holds nothing; read() fails
  ProgramImage(ProgramImage&& other) noexcept;
  ProgramImage& operator=(ProgramImage&& other) noexcept;
  ProgramImage(const ProgramImage&) = delete;
  ProgramImage& operator=(const ProgramImage&) = delete;
  ~ProgramImage();

  /// The path it was opened by.
  const std::string& path() const { return path_; }
  /// The whole file, read through the handle from its start; larger than `limit` is an error.
  Result<std::string> read(uint64_t limit) const;

 private:
  ProgramImage(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void close();

  intptr_t handle_ = -1;
  std::string path_;
};

}  // namespace nimbrel::platform
