// An in-memory registry for tests, with failures a test can ask for: a key that cannot be
// opened (or created) with a given Windows error, and values that cannot be written.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/sys/error.hpp"
#include "core/sys/registry.hpp"

namespace zelmor_core::sys::fake {

// The registry and every key it hands out share one State, so a write through a key is seen at
// once by get() and by other open keys. Each public method takes the State's mutex, which is not
// recursive: code holding it must not call another locking method.
class Registry final : public sys::Registry {
 public:
  // Later opens and creates of this key fail with the Windows error `code`.
  void fail_open(Hive hive, std::string_view path, std::uint32_t code) {
    std::lock_guard lock(state_->mutex);
    // The path is stored in lower case, so the failure applies however a caller spells it. It
    // matches that whole path only, not its subkeys, and does not touch keys that are already
    // open.
    state_->failing_keys[{hive, lower(path)}] = code;
  }
  // Later writes and deletions of values fail with the Windows error `code`.
  void fail_writes(std::uint32_t code) {
    std::lock_guard lock(state_->mutex);
    // Keys read this at each write, so it also affects those opened earlier.
    state_->write_error = code;
  }
  // Puts a value, creating its key.
  void put(Hive hive, std::string_view path, std::string_view name, Value value) {
    std::lock_guard lock(state_->mutex);
    // Works on the tree directly, past both kinds of scripted failure, so a test can still prepare
    // values after asking for writes to fail.
    state_->tree.create_key(hive, path);
    state_->tree.set_value(hive, path, name, std::move(value));
  }
  void put_key(Hive hive, std::string_view path) {
    std::lock_guard lock(state_->mutex);
    state_->tree.create_key(hive, path);
  }
  std::optional<Value> get(Hive hive, std::string_view path, std::string_view name) const {
    std::lock_guard lock(state_->mutex);
    // The pointer leads into the tree, so the value is copied before the lock is released.
    const Value* v = state_->tree.find_value(hive, path, name);
    return v ? std::optional<Value>(*v) : std::nullopt;
  }
  bool has_key(Hive hive, std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    return state_->tree.has_key(hive, path);
  }

  std::expected<std::unique_ptr<sys::Key>, std::string> open_key(Hive hive, std::string_view path,
                                                                 Access access) override {
    std::lock_guard lock(state_->mutex);
    // A scripted failure comes before the existence check: a missing key set to fail with 5
    // answers "Access is denied. (os error 5)", not error 2.
    if (auto code = failure(hive, path)) return std::unexpected(windows_error_text(*code));
    if (!state_->tree.has_key(hive, path))
      return std::unexpected(windows_error_text(kErrorFileNotFound));
    // The access is only remembered here; a key opened without full access is refused later, when
    // it writes or deletes.
    return std::make_unique<Key>(state_, hive, std::string(path), access);
  }
  std::expected<std::unique_ptr<sys::Key>, std::string> create_key(Hive hive,
                                                                   std::string_view path) override {
    std::lock_guard lock(state_->mutex);
    if (auto code = failure(hive, path)) return std::unexpected(windows_error_text(*code));
    state_->tree.create_key(hive, path);
    // A created key gets full access, so only write_error can refuse its writes.
    return std::make_unique<Key>(state_, hive, std::string(path), Access::kAllAccess);
  }

 private:
  // Held by shared_ptr from the registry and its keys, so a key stays usable after the Registry
  // object is gone.
  struct State {
    mutable std::mutex mutex;
    RegistryTree tree;
    // Keyed by hive and lower-case path; lookups must go through lower() as well or they would
    // miss.
    std::map<std::pair<Hive, std::string>, std::uint32_t> failing_keys;
    std::optional<std::uint32_t> write_error;
  };

  class Key final : public sys::Key {
   public:
    Key(std::shared_ptr<State> state, Hive hive, std::string path, Access access)
        : state_(std::move(state)), hive_(hive), path_(std::move(path)), access_(access) {}
    std::expected<Value, std::string> get_value(std::string_view name) override {
      std::lock_guard lock(state_->mutex);
      const Value* v = state_->tree.find_value(hive_, path_, name);
      if (!v) return std::unexpected(windows_error_text(kErrorFileNotFound));
      return *v;
    }
    std::expected<void, std::string> set_value(std::string_view name, const Value& value) override {
      std::lock_guard lock(state_->mutex);
      if (auto e = write_check()) return std::unexpected(*e);
      state_->tree.create_key(hive_, path_);
      state_->tree.set_value(hive_, path_, name, value);
      return {};
    }
    std::expected<void, std::string> delete_value(std::string_view name) override {
      std::lock_guard lock(state_->mutex);
      if (auto e = write_check()) return std::unexpected(*e);
      // Deleting a value that is not there is an error here (code 2), unlike a repeated delete
      // that quietly succeeds.
      if (!state_->tree.delete_value(hive_, path_, name))
        return std::unexpected(windows_error_text(kErrorFileNotFound));
      return {};
    }

   private:
    // Gives the error text that stops a write, or nothing when it may go ahead. Access is tested
    // first, so a key without full access answers error 5 even when write_error holds another
    // code. The caller must hold the mutex.
    std::optional<std::string> write_check() const {
      if (access_ != Access::kAllAccess) return windows_error_text(kErrorAccessDenied);
      if (state_->write_error) return windows_error_text(*state_->write_error);
      return std::nullopt;
    }
    std::shared_ptr<State> state_;
    Hive hive_;
    std::string path_;
    Access access_;
  };

  // Lowers byte by byte. The lambda takes unsigned char because std::tolower is undefined for
  // negative char values.
  static std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
  }
  // Reads failing_keys without locking, so callers lock first.
  std::optional<std::uint32_t> failure(Hive hive, std::string_view path) const {
    auto it = state_->failing_keys.find({hive, lower(path)});
    return it == state_->failing_keys.end() ? std::nullopt : std::optional(it->second);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zelmor_core::sys::fake
