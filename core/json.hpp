// The JSON type used across the program: key order is kept, since the page can see it. And
// how the program reads fields of the service's answers: a value of another JSON type than
// the one asked for counts as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/types.hpp"

namespace zelmor_core {

using Json = shell::Json;

namespace json {

inline const Json* field(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

inline std::optional<std::string> string_at(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// An integer or a fraction, as a 64-bit float.
inline std::optional<double> number_at(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

inline const Json* array_at(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

inline const Json* object_at(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  return v != nullptr && v->is_object() ? v : nullptr;
}

}  // namespace json
}  // namespace zelmor_core
