/*
 * Keeps a tree of registry keys and values in one JSON file that several processes may use.
 * Registry and the keys it hands out share one Store, and their operations go through Store::read
 * or Store::change: take the lock, load the whole file, work on the tree and, after a change,
 * write it back. No tree stays in memory between calls, so a key is just a hive, a path and an
 * access level, and another process's change is seen at the next call.
 */
#include "core/sys/linux/registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/core.hpp"
#include "core/log.hpp"
#include "core/sys/error.hpp"
#include "core/sys/linux/environment.hpp"
#include "core/sys/linux/file.hpp"

namespace zelmor_core::sys::linux_impl {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "zelmor_core::sys";

}  // namespace

// Not altered after construction, so keys can share it without a mutex; what changes is on disk,
// behind the file lock.
struct Registry::Store {
  fs::path file;
  // When set, `file` is empty and must not be used; read and change test this first and return its
  // text.
  std::optional<std::string> unavailable;

  // A file that cannot be opened or read is an error from load. One that was read but makes no
  // sense comes back with `corrupt` set, so that read can report it and change can move it away.
  struct Loaded {
    RegistryTree tree;
    std::optional<std::string> corrupt;  // what is wrong with the file
  };

  // The lock has its own file because save renames a new file over `file`. A lock on the data file
  // would stay with the replaced one, and a second process could lock the new one at the same
  // time.
  fs::path lock_file() const { return fs::path(file.string() + ".lock"); }

  // Closing the descriptor releases the lock. Without a folder there is nothing to lock for
  // a read: the store is empty.
  std::expected<Fd, std::string> lock(bool exclusive) const {
    // Only a writer creates the folder, and it must do so before opening the lock file inside it.
    if (exclusive) {
      std::error_code ec;
      fs::create_directories(file.parent_path(), ec);
      if (ec) return std::unexpected(path_error(file.parent_path(), ec.value()));
    }
    Fd fd(::open(lock_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      if (!exclusive && errno == ENOENT) return Fd();
      return std::unexpected(path_error(lock_file(), errno));
    }
    // Waits without a time limit. flock belongs to this one open, so two threads of the same
    // process also exclude each other, and a callback run by change must not enter the store
    // again: it would wait for its own caller.
    while (::flock(fd.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) return std::unexpected(path_error(lock_file(), errno));
    }
    return fd;
  }

  std::expected<Loaded, std::string> load() const {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      // A missing file is an empty store. A file of zero bytes is not: it fails to parse and
      // counts as corrupt.
      if (errno == ENOENT) return Loaded{};
      return std::unexpected(path_error(file, errno));
    }
    std::string bytes;
    char buf[8192];
    for (;;) {
      auto n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(path_error(file, errno));
      if (n == 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    // With exceptions off, bad text gives a discarded value to test for.
    Json json = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return Loaded{.corrupt = "not valid JSON"};
    auto tree = RegistryTree::from_json(json);
    if (!tree) return Loaded{.corrupt = tree.error()};
    return Loaded{.tree = std::move(*tree)};
  }

  std::expected<void, std::string> save(const RegistryTree& tree) const {
    auto text = tree.to_json().dump(2) + "\n";
    // The caller must hold the exclusive lock from before load until this returns, or a change
    // made in between would be overwritten.
    return write_file_atomically(file, text, 0600, file.parent_path(), SyncFolder::kYes);
  }

  // Runs `read` on the current content under a shared lock.
  template <class F>
  auto read(F&& f) const -> decltype(f(std::declval<const RegistryTree&>())) {
    if (unavailable) return std::unexpected(*unavailable);
    auto locked = lock(false);
    if (!locked) return std::unexpected(locked.error());
    auto loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    // The bad file stays where it is, as a shared lock gives no right to move it; reads keep
    // failing until a change sets it aside.
    if (loaded->corrupt) return std::unexpected(windows_error_text(kErrorBadDb));
    return f(loaded->tree);
  }

  // Runs `change` under an exclusive lock; `change` answers whether it changed the tree (then
  // the file is rewritten) or an error.
  template <class F>
  std::expected<void, std::string> change(F&& f) const {
    if (unavailable) return std::unexpected(*unavailable);
    auto locked = lock(true);
    if (!locked) return std::unexpected(locked.error());
    auto loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    if (loaded->corrupt) {
      // The time in the name keeps files set aside earlier from being replaced: if now_ms() is
      // 5000, "registry.json" becomes "registry.json.corrupt-5000".
      fs::path aside = file.string() + ".corrupt-" + std::to_string(now_ms());
      if (::rename(file.c_str(), aside.c_str()) != 0)
        return std::unexpected(path_error(file, errno));
      ZLOG_WARN(kTarget, "registry store {} was not readable ({}); moved it to {}", file.string(),
                *loaded->corrupt, aside.string());
      // The change starts from nothing. If it then fails or alters nothing, no file is written,
      // and the next load finds none and gives an empty tree.
      loaded->tree = RegistryTree{};
    }
    std::expected<bool, std::string> changed = f(loaded->tree);
    if (!changed) return std::unexpected(changed.error());
    if (*changed) return save(loaded->tree);
    return {};
  }
};

namespace {

// Holds no lock and no open file between calls. Each method looks the path up afresh, so a key
// that was there on opening may be gone later. The access level is checked here, not in the store,
// and reading needs none in particular.
class FileKey final : public sys::Key {
 public:
  FileKey(std::shared_ptr<const Registry::Store> store, Hive hive, std::string path, Access access)
      : store_(std::move(store)), hive_(hive), path_(std::move(path)), access_(access) {}

  std::expected<Value, std::string> get_value(std::string_view name) override {
    return store_->read([&](const RegistryTree& tree) -> std::expected<Value, std::string> {
      const Value* v = tree.find_value(hive_, path_, name);
      if (!v) return std::unexpected(windows_error_text(kErrorFileNotFound));
      // The value is copied out, since `v` points into a tree that lives only for this read.
      return *v;
    });
  }

  std::expected<void, std::string> set_value(std::string_view name, const Value& value) override {
    // Tested before the store is touched, so a refused write neither waits for the lock nor moves
    // a corrupt file.
    if (access_ != Access::kAllAccess)
      return std::unexpected(windows_error_text(kErrorAccessDenied));
    return store_->change([&](RegistryTree& tree) -> std::expected<bool, std::string> {
      // A key whose store was set aside since it was opened comes back with the value.
      tree.create_key(hive_, path_);
      tree.set_value(hive_, path_, name, value);
      // Answers true even when the value was the same before, so each successful set rewrites the
      // file.
      return true;
    });
  }

  std::expected<void, std::string> delete_value(std::string_view name) override {
    if (access_ != Access::kAllAccess)
      return std::unexpected(windows_error_text(kErrorAccessDenied));
    return store_->change([&](RegistryTree& tree) -> std::expected<bool, std::string> {
      // Returning an error makes change skip the save.
      if (!tree.delete_value(hive_, path_, name))
        return std::unexpected(windows_error_text(kErrorFileNotFound));
      return true;
    });
  }

 private:
  // Shared ownership lets a key outlive the Registry that opened it.
  std::shared_ptr<const Registry::Store> store_;
  Hive hive_;
  std::string path_;
  Access access_;
};

}  // namespace

Registry::Registry(fs::path file)
    : store_(std::make_shared<Store>(Store{.file = std::move(file)})) {}

std::unique_ptr<Registry> Registry::at_default_place() {
  auto config = config_folder();
  if (!config) {
    // The caller still gets a Registry, and the missing folder shows as an error at the first key
    // operation.
    return std::unique_ptr<Registry>(new Registry(std::make_shared<Store>(
        Store{.unavailable = "no configuration folder: neither XDG_CONFIG_HOME nor HOME is set"})));
  }
  return std::make_unique<Registry>(*config / "zelmor" / "registry.json");
}

std::expected<std::unique_ptr<sys::Key>, std::string> Registry::open_key(Hive hive,
                                                                         std::string_view path,
                                                                         Access access) {
  // has_key's answer travels as a value, so "no such key" stays apart from a failure to read the
  // store.
  auto exists = store_->read([&](const RegistryTree& tree) -> std::expected<bool, std::string> {
    return tree.has_key(hive, path);
  });
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(windows_error_text(kErrorFileNotFound));
  return std::make_unique<FileKey>(store_, hive, std::string(path), access);
}

std::expected<std::unique_ptr<sys::Key>, std::string> Registry::create_key(Hive hive,
                                                                           std::string_view path) {
  auto created = store_->change([&](RegistryTree& tree) -> std::expected<bool, std::string> {
    // This answer only tells change whether to rewrite the file; with true or false alike, the
    // caller gets a key with full access.
    return tree.create_key(hive, path);
  });
  if (!created) return std::unexpected(created.error());
  return std::make_unique<FileKey>(store_, hive, std::string(path), Access::kAllAccess);
}

}  // namespace zelmor_core::sys::linux_impl
