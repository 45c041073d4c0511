// The Windows registry as the core uses it: two hives, keys named by backslash-separated
// paths, typed values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD), keys opened for
// reading or created/opened with full access. Names of keys and values compare without
// regard to ASCII letter case, as Windows compares them; the empty value name is a key's
// default value. Errors are the Windows texts of the codes Windows would answer
// (a missing key or value: "The system cannot find the file specified. (os error 2)").
//
// `RegistryTree` is the content of a registry in memory, shared by the fake and by the
// Linux store, which keeps it in a JSON file.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace zelmor_core::sys {

enum class Hive { kCurrentUser, kLocalMachine };  // HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE
enum class Access { kRead, kAllAccess };          // KEY_READ, KEY_ALL_ACCESS

enum class ValueType : std::uint32_t { kSz = 1, kExpandSz = 2, kDword = 4, kMultiSz = 7 };

struct Value {
  ValueType type = ValueType::kSz;
  std::string text;                  // REG_SZ, REG_EXPAND_SZ
  std::vector<std::string> strings;  // REG_MULTI_SZ
  std::uint32_t dword = 0;           // REG_DWORD

  static Value sz(std::string text) { return {.type = ValueType::kSz, .text = std::move(text)}; }
  static Value expand_sz(std::string text) {
    return {.type = ValueType::kExpandSz, .text = std::move(text)};
  }
  static Value multi_sz(std::vector<std::string> strings) {
    return {.type = ValueType::kMultiSz, .strings = std::move(strings)};
  }
  static Value dword_value(std::uint32_t v) { return {.type = ValueType::kDword, .dword = v}; }
  bool operator==(const Value&) const = default;
};

// A value read as text: REG_SZ and REG_EXPAND_SZ as stored (not expanded), REG_MULTI_SZ with
// its strings joined by line feeds; any other type fails with ERROR_UNSUPPORTED_TYPE.
std::expected<std::string, std::string> value_text(const Value& value);

std::string_view hive_name(Hive hive);  // "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"

// An open key. Writing through a key opened for reading fails with ERROR_ACCESS_DENIED.
class Key {
 public:
  virtual ~Key() = default;
  virtual std::expected<Value, std::string> get_value(std::string_view name) = 0;
  virtual std::expected<void, std::string> set_value(std::string_view name, const Value& value) = 0;
  virtual std::expected<void, std::string> delete_value(std::string_view name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // RegOpenKeyEx: the key must exist.
  virtual std::expected<std::unique_ptr<Key>, std::string> open_key(Hive hive,
                                                                    std::string_view path,
                                                                    Access access) = 0;
  // RegCreateKeyEx with REG_OPTION_NON_VOLATILE and KEY_ALL_ACCESS: opens the key, creating
  // it and any missing parent first.
  virtual std::expected<std::unique_ptr<Key>, std::string> create_key(Hive hive,
                                                                      std::string_view path) = 0;
};

class RegistryTree {
 public:
  bool has_key(Hive hive, std::string_view path) const;
  // Creates the key and its missing parents; answers whether anything was created.
  bool create_key(Hive hive, std::string_view path);
  // Only in an existing key.
  const Value* find_value(Hive hive, std::string_view path, std::string_view name) const;
  bool set_value(Hive hive, std::string_view path, std::string_view name, Value value);
  bool delete_value(Hive hive, std::string_view path, std::string_view name);

  // {"HKEY_CURRENT_USER": {"Software\\X": {"Name": {"type": "REG_SZ", "data": "…"}}}, …}
  Json to_json() const;
  // Anything that is not of that shape is an error (the text says what is wrong).
  static std::expected<RegistryTree, std::string> from_json(const Json& json);

 private:
  struct KeyNode {
    std::string path;  // as first spelled
    // folded name -> (name as last written, value)
    std::map<std::string, std::pair<std::string, Value>> values;
  };
  using Id = std::pair<Hive, std::string>;  // the folded path
  std::map<Id, KeyNode> keys_;
};

}  // namespace zelmor_core::sys
