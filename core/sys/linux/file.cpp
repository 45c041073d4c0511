/*
 * Builds the new content under a temporary name and puts it in place with a rename. The data is
 * synced and closed before the rename, so errors in storing it show up while the old file is still
 * untouched.
 */
#include "core/sys/linux/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zelmor_core::sys::linux_impl {

namespace fs = std::filesystem;

std::expected<void, std::string> write_file_atomically(const fs::path& file,
                                                       std::string_view content, mode_t mode,
                                                       const fs::path& folder,
                                                       SyncFolder sync_folder) {
  // It lies in the same folder because rename cannot cross file systems. mkstemp writes the chosen
  // name over the X's.
  std::string pattern = file.string() + ".XXXXXX";
  Fd fd(::mkstemp(pattern.data()));
  if (fd.get() < 0) return std::unexpected(path_error(folder, errno));
  fs::path temp = pattern;
  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return std::unexpected(path_error(temp, err));
  };
  ::fchmod(fd.get(), mode);
  std::string_view rest = content;
  while (!rest.empty()) {
    auto n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    // A write may take only part: 4096 of 10000 bytes leaves 5904 for the next round.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  // The descriptor is released first so that ~Fd does not close the same number again.
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), file.c_str()) != 0) return fail(errno);
  if (sync_folder == SyncFolder::kYes) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
  }
  return {};
}

}  // namespace zelmor_core::sys::linux_impl
