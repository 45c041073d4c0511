/*
 * Holds registry content in one ordered map from hive and folded path to a key with its values,
 * and converts it to and from JSON. Lookups share one route: the path is split at backslashes,
 * empty parts are dropped, and the rest is joined and folded, so different spellings meet at one
 * entry. The original spellings are kept beside the folded ones and are what the JSON shows. A key
 * has to be created before a value can be set in it, and loading follows the same order.
 */
#include "core/sys/registry.hpp"

#include <array>

#include "core/sys/error.hpp"

namespace zelmor_core::sys {
namespace {

// Bytes of multi-byte UTF-8 characters pass through unchanged, so "É" and "é" stay two different
// names.
std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Empty components (doubled, leading or trailing backslashes) are dropped.
std::vector<std::string_view> components(std::string_view path) {
  // The parts are views into `path` and must not outlive its text. An empty path, or one of
  // backslashes only, gives no parts, which stands for the hive's root.
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto sep = path.find('\\');
    auto part = path.substr(0, sep);
    if (!part.empty()) parts.push_back(part);
    if (sep == std::string_view::npos) break;
    path.remove_prefix(sep + 1);
  }
  return parts;
}

// Joins the first `count` parts, which must not exceed the number there are; 0 gives the empty
// path of the root.
std::string join(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

// value_json takes its names from here, while value_from_json compares with the same names written
// out, so a new type needs both changed.
constexpr std::array<std::pair<ValueType, std::string_view>, 4> kTypeNames{{
    {ValueType::kSz, "REG_SZ"},
    {ValueType::kExpandSz, "REG_EXPAND_SZ"},
    {ValueType::kDword, "REG_DWORD"},
    {ValueType::kMultiSz, "REG_MULTI_SZ"},
}};

Json value_json(const Value& v) {
  Json out = Json::object();
  for (auto [type, name] : kTypeNames)
    if (type == v.type) out["type"] = name;
  switch (v.type) {
    case ValueType::kSz:
    case ValueType::kExpandSz:
      out["data"] = v.text;
      break;
    case ValueType::kMultiSz:
      out["data"] = v.strings;
      break;
    case ValueType::kDword:
      out["data"] = v.dword;
      break;
  }
  return out;
}

std::expected<Value, std::string> value_from_json(const Json& j) {
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string() || !j.contains("data"))
    return std::unexpected(std::string("a value needs a type and data"));
  const auto& type = j["type"].get_ref<const std::string&>();
  const auto& data = j["data"];
  if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
    if (!data.is_string()) return std::unexpected(type + " data must be a string");
    return type == "REG_SZ" ? Value::sz(data.get<std::string>())
                            : Value::expand_sz(data.get<std::string>());
  }
  if (type == "REG_MULTI_SZ") {
    if (!data.is_array()) return std::unexpected(std::string("REG_MULTI_SZ data must be a list"));
    std::vector<std::string> strings;
    for (const auto& s : data) {
      if (!s.is_string())
        return std::unexpected(std::string("REG_MULTI_SZ data must hold strings"));
      strings.push_back(s.get<std::string>());
    }
    return Value::multi_sz(std::move(strings));
  }
  if (type == "REG_DWORD") {
    // The range is tested on the 64-bit number, before narrowing: 4294967295 passes, while
    // 4294967296 would become 0 if it were cast first. A negative or fractional number already
    // fails the first test.
    if (!data.is_number_unsigned() || data.get<std::uint64_t>() > 0xFFFFFFFFu)
      return std::unexpected(std::string("REG_DWORD data must be a 32-bit unsigned number"));
    return Value::dword_value(static_cast<std::uint32_t>(data.get<std::uint64_t>()));
  }
  return std::unexpected("unknown value type " + type);
}

}  // namespace

std::expected<std::string, std::string> value_text(const Value& value) {
  switch (value.type) {
    case ValueType::kSz:
    case ValueType::kExpandSz:
      return value.text;
    case ValueType::kMultiSz: {
      std::string out;
      // The strings "a" and "b" give "a", a line feed and "b". An empty list and a list of one
      // empty string both give an empty text.
      for (std::size_t i = 0; i < value.strings.size(); ++i) {
        if (i) out += '\n';
        out += value.strings[i];
      }
      return out;
    }
    default:
      return std::unexpected(windows_error_text(kErrorUnsupportedType));
  }
}

std::string_view hive_name(Hive hive) {
  return hive == Hive::kCurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

bool RegistryTree::has_key(Hive hive, std::string_view path) const {
  auto parts = components(path);
  return keys_.contains({hive, fold(join(parts, parts.size()))});
}

bool RegistryTree::create_key(Hive hive, std::string_view path) {
  auto parts = components(path);
  bool created = false;
  // The hive's root and every parent exist as keys of their own, as in Windows.
  for (std::size_t n = 0; n <= parts.size(); ++n) {
    auto spelled = join(parts, n);
    // For "Software\X" the loop tries "", "Software" and "Software\X". try_emplace leaves a key
    // that exists untouched, so its values and first spelling survive, and one new level is enough
    // to answer true.
    auto [it, inserted] = keys_.try_emplace({hive, fold(spelled)}, KeyNode{.path = spelled});
    created = created || inserted;
  }
  return created;
}

// A missing key and a missing value both give null. The pointer leads into the tree: a later
// set_value of the same name changes what it points to, and deleting the value leaves it dangling.
const Value* RegistryTree::find_value(Hive hive, std::string_view path,
                                      std::string_view name) const {
  auto parts = components(path);
  auto key = keys_.find({hive, fold(join(parts, parts.size()))});
  if (key == keys_.end()) return nullptr;
  auto value = key->second.values.find(fold(name));
  return value == key->second.values.end() ? nullptr : &value->second.second;
}

bool RegistryTree::set_value(Hive hive, std::string_view path, std::string_view name, Value value) {
  auto parts = components(path);
  auto key = keys_.find({hive, fold(join(parts, parts.size()))});
  if (key == keys_.end()) return false;
  // The folded name is the map's key, so writing "PATH" after "Path" replaces that value and its
  // stored spelling instead of adding a second one.
  key->second.values.insert_or_assign(fold(name), std::pair(std::string(name), std::move(value)));
  return true;
}

bool RegistryTree::delete_value(Hive hive, std::string_view path, std::string_view name) {
  auto parts = components(path);
  auto key = keys_.find({hive, fold(join(parts, parts.size()))});
  if (key == keys_.end()) return false;
  // False also when the key exists without such a value. The key itself stays after its last value
  // is gone.
  return key->second.values.erase(fold(name)) > 0;
}

Json RegistryTree::to_json() const {
  Json out = Json::object();
  // Both hives are written even when they hold no keys.
  for (Hive hive : {Hive::kCurrentUser, Hive::kLocalMachine}) {
    Json keys = Json::object();
    for (const auto& [id, node] : keys_) {
      if (id.first != hive) continue;
      Json values = Json::object();
      for (const auto& [folded, named] : node.values)
        values[named.first] = value_json(named.second);
      keys[node.path] = std::move(values);
    }
    out[std::string(hive_name(hive))] = std::move(keys);
  }
  return out;
}

std::expected<RegistryTree, std::string> RegistryTree::from_json(const Json& json) {
  if (!json.is_object()) return std::unexpected(std::string("the registry must be an object"));
  RegistryTree tree;
  for (Hive hive : {Hive::kCurrentUser, Hive::kLocalMachine}) {
    auto it = json.find(std::string(hive_name(hive)));
    // An absent hive counts as empty, and other top-level members are ignored.
    if (it == json.end()) continue;
    if (!it->is_object())
      return std::unexpected(std::string(hive_name(hive)) + " must be an object");
    for (const auto& [path, values] : it->items()) {
      if (!values.is_object())
        return std::unexpected("key " + path + " must be an object of values");
      // set_value fails in a missing key, so the key comes first. This also keeps keys without
      // values and adds parents the JSON does not list. Two paths that differ only in letter case
      // merge into one key.
      tree.create_key(hive, path);
      for (const auto& [name, value] : values.items()) {
        auto v = value_from_json(value);
        if (!v) return std::unexpected(path + "\\" + name + ": " + v.error());
        tree.set_value(hive, path, name, std::move(*v));
      }
    }
  }
  return tree;
}

}  // namespace zelmor_core::sys
