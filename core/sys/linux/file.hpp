// Files on Linux as the facilities under sys/linux use them: a descriptor that closes itself,
// the error text that names a path, and a write that replaces a file's content at once.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/sys/error.hpp"

namespace zelmor_core::sys::linux_impl {

// A file descriptor, closed when it goes; -1 holds none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The errno value's text, then the path: "Permission denied (os error 13): /some/file".
inline std::string path_error(const std::filesystem::path& path, int err) {
  return os_error_text(err) + ": " + path.string();
}

enum class SyncFolder : bool { kNo, kYes };

// Replaces `file`'s content with `content`: written to a new file "<file>.XXXXXX" beside it
// with the permissions `mode`, flushed to the disk, then renamed over `file`, so a reader
// sees the old content or the new, never a part. A failure to create the new file names
// `folder` (the one `file` is in); a later failure removes the new file and names it. With
// SyncFolder::kYes the folder is flushed to the disk after the rename too, so the rename
// survives a crash; that last step does not fail.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                       std::string_view content, mode_t mode,
                                                       const std::filesystem::path& folder,
                                                       SyncFolder sync_folder);

}  // namespace zelmor_core::sys::linux_impl
