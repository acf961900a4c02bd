// What the files of both platforms share.
#include "vemaru/files.h"

#include <cstring>
#include <utility>

namespace vemaru {

FileError::FileError(std::string action, std::string path, int error)
    : FileError(std::move(action), std::move(path), std::string(std::strerror(error))) {
  error_ = error;
}

FileError::FileError(std::string action, std::string path, std::string reason)
    : std::runtime_error(action + " '" + path + "': " + reason),
      action_(std::move(action)),
      path_(std::move(path)),
      error_(0),
      reason_(std::move(reason)) {}

bool same_file(const std::string& a, const std::string& b) {
  const std::optional<FileId> x = file_id(a);
  return x && x == file_id(b);
}

}  // namespace vemaru
