// The registry on Linux: a store of our own in one JSON file (by default
// $XDG_CONFIG_HOME/zelmor/registry.json, or ~/.config/zelmor/registry.json), holding both
// hives. There is no machine-wide part: HKEY_LOCAL_MACHINE lives in the same per-user file.
//
// Every operation reads the file afresh under an advisory lock on "<file>.lock" (shared to
// read, exclusive to change), so threads and processes may share the store; a change is
// written to a temporary file that is renamed over the old one, so the file is always whole.
// A file that is not a registry fails reads with ERROR_BADDB; the next change moves it aside
// to "<file>.corrupt-<unix ms>" (nothing is thrown away) and starts an empty store.
#pragma once

#include <filesystem>
#include <memory>

#include "core/sys/registry.hpp"

namespace zelmor_core::sys::linux_impl {

class Registry final : public sys::Registry {
 public:
  explicit Registry(std::filesystem::path file);
  // The store at the default place, or one whose every call fails with the reason it has
  // no place (neither XDG_CONFIG_HOME nor HOME is set).
  static std::unique_ptr<Registry> at_default_place();

  std::expected<std::unique_ptr<sys::Key>, std::string> open_key(Hive hive, std::string_view path,
                                                                 Access access) override;
  std::expected<std::unique_ptr<sys::Key>, std::string> create_key(Hive hive,
                                                                   std::string_view path) override;

  struct Store;

 private:
  explicit Registry(std::shared_ptr<Store> store) : store_(std::move(store)) {}
  std::shared_ptr<Store> store_;
};

}  // namespace zelmor_core::sys::linux_impl
