#pragma once
// The files of the update folder. Blocking pool.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "app/result.hpp"

namespace tovel::updater {

// The file's bytes, at most 512 MiB ("Update too large" beyond). The error
// texts are never shown; callers answer their own.
Result<std::string> read_update_file(const std::filesystem::path& path);

// Deletes every entry whose name starts with "tovel-update-"; errors are ignored.
void remove_update_files(const std::filesystem::path& folder);

// A file descriptor closed when the owner goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; answers false when closing reported an error.
  bool reset();

 private:
  int fd_ = -1;
};

// Creates the file new (fails when it exists), write only, with `mode`.
Result<FileHandle> create_new_file(const std::filesystem::path& path, unsigned mode);
// Writes all bytes; false on any error.
bool write_all(int fd, std::string_view bytes);

}  // namespace tovel::updater
