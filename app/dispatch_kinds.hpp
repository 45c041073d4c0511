// How the dispatcher reads a command's parameters: from the framework (the application
// handle, the shared `Core`) or from the page's arguments object, by key and kind. A failure
// is the framework's argument error text.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/core.hpp"
#include "core/json.hpp"
#include "shell/application.hpp"
#include "shell/command.hpp"

namespace quorvantis_lib::dispatch {

using zelmor_core::Json;

// Holds references only, so it must not outlive the handle and the invocation it was built from.
// `row` makes one as a temporary for a single `read_all`.
struct Call {
  const shell::AppHandle& app;
  const shell::Invocation& inv;
};

template <class T>
using Read = std::expected<T, std::string>;

// What a JSON value is, in the words of the argument error.
inline std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string: {
      // `auto` makes a copy here, so shortening it leaves the page's arguments untouched. The
      // limit counts bytes: a 70-byte text keeps its first 64 and gains the ellipsis.
      auto s = v.get_ref<const std::string&>();
      if (s.size() > 64) s = s.substr(0, 64) + "…";
      // `dump` adds the quotes and escapes. The cut above can split a multi-byte character, and
      // the default error handler would throw on the broken UTF-8; `replace` substitutes a
      // replacement character instead.
      return fmt::format("string {}", Json(s).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    case Json::value_t::array:
      return "sequence";
    // Objects arrive here, and so would the library's remaining kinds, such as binary.
    default:
      return "map";
  }
}

inline std::string invalid_args(const Call& c, const char* key, const std::string& why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, c.inv.command, why);
}

inline std::string invalid_type(const Call& c, const char* key, const Json& v,
                                const char* expected) {
  // Passing the text "7" as `id` to `price_history` gives: invalid args `id` for command
  // `price_history`: invalid type: string "7", expected i64.
  return invalid_args(c, key, fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

// The value under `key`, or nullptr when the key is missing (or there is no object).
inline const Json* lookup(const Call& c, const char* key) {
  // A key that is present with the value null yields a pointer to that null, not nullptr. The
  // optional readers treat the two alike; the required ones report a missing key and a wrong type
  // respectively.
  return zelmor_core::json::field(c.inv.args, key);
}

inline std::string missing(const Call& c, const char* key) {
  return invalid_args(c, key,
                      fmt::format("command {} missing required key {}", c.inv.command, key));
}

// Cannot fail: it copies the handle, so the body's argument does not depend on the lifetime of the
// `Call`.
struct Handle {
  using Type = shell::AppHandle;
  Read<Type> read(const Call& c) const { return c.app; }
};

// The shared `Core`, held for as long as the call runs. A body names it as it needs it: by
// reference (`const Core&`) or as the shared pointer, for a task that keeps it beyond the call.
class HeldCore {
 public:
  // Needed by `read_all`, which default-constructs a `Type` for a slot whose read failed or was
  // skipped. Such an object holds no `Core` and must not be converted to a reference; `read_all`
  // returns the failure instead of passing it on.
  HeldCore() = default;
  explicit HeldCore(std::shared_ptr<zelmor_core::Core> core) : core_(std::move(core)) {}
  // The reference is good only while some owner keeps the `Core`; in a command that is the
  // argument tuple holding this object.
  operator zelmor_core::Core&() const { return *core_; }
  operator std::shared_ptr<zelmor_core::Core>() const { return core_; }

 private:
  std::shared_ptr<zelmor_core::Core> core_;
};

struct CoreRef {
  using Type = HeldCore;
  Read<Type> read(const Call& c) const {
    auto core = c.app->try_state<zelmor_core::Core>();
    // The state is looked up anew for each call, so a missing `Core` rejects that call only and a
    // later one can succeed.
    if (!core)
      return std::unexpected(fmt::format(
          "state not managed for field `core` on command `{}`. You must call `.manage()` "
          "before using this command",
          c.inv.command));
    return HeldCore(std::move(core));
  }
};

// An empty string is accepted, while null is a type error and not a missing key.
struct Str {
  using Type = std::string;
  const char* key;
  Read<Type> read(const Call& c) const {
    const Json* v = lookup(c, key);
    if (v == nullptr) return std::unexpected(missing(c, key));
    if (!v->is_string()) return std::unexpected(invalid_type(c, key, *v, "a string"));
    return v->get<std::string>();
  }
};

struct OptStr {
  using Type = std::optional<std::string>;
  const char* key;
  Read<Type> read(const Call& c) const {
    const Json* v = lookup(c, key);
    // Absent and null both give an empty optional; an empty string gives an optional that holds an
    // empty string.
    if (v == nullptr || v->is_null()) return Type{};
    if (!v->is_string()) return std::unexpected(invalid_type(c, key, *v, "a string"));
    return Type(v->get<std::string>());
  }
};

struct Bool {
  using Type = bool;
  const char* key;
  Read<Type> read(const Call& c) const {
    const Json* v = lookup(c, key);
    if (v == nullptr) return std::unexpected(missing(c, key));
    // Nothing is converted: 0, 1 and the text "true" are type errors.
    if (!v->is_boolean()) return std::unexpected(invalid_type(c, key, *v, "a boolean"));
    return v->get<bool>();
  }
};

struct Int {
  using Type = std::int64_t;
  const char* key;
  Read<Type> read(const Call& c) const {
    const Json* v = lookup(c, key);
    if (v == nullptr) return std::unexpected(missing(c, key));
    // The JSON library counts unsigned values as integers too, and its parser stores non-negative
    // numbers as unsigned. So -5 returns here, while 5 goes through the range check below.
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
      auto u = v->get<std::uint64_t>();
      // The comparison is made in unsigned arithmetic, before the cast, so the cast cannot change
      // the value: 9223372036854775807 passes and 9223372036854775808 is rejected as an invalid
      // value.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(u);
      return std::unexpected(
          invalid_args(c, key, fmt::format("invalid value: integer `{}`, expected i64", u)));
    }
    // Floating-point numbers end here as well, even whole ones: 2.0 is a type error.
    return std::unexpected(invalid_type(c, key, *v, "i64"));
  }
};

struct OptUInt {
  using Type = std::optional<std::uint64_t>;
  const char* key;
  Read<Type> read(const Call& c) const {
    const Json* v = lookup(c, key);
    if (v == nullptr || v->is_null()) return Type{};
    if (v->is_number_unsigned()) return Type(v->get<std::uint64_t>());
    if (v->is_number_integer()) {
      auto i = v->get<std::int64_t>();
      // A signed value can still be non-negative when the JSON was built in code and not parsed. A
      // negative one such as -1 is an invalid value, not a wrong type.
      if (i >= 0) return Type(static_cast<std::uint64_t>(i));
      return std::unexpected(
          invalid_args(c, key, fmt::format("invalid value: integer `{}`, expected u64", i)));
    }
    return std::unexpected(invalid_type(c, key, *v, "u64"));
  }
};

struct OptNum {
  using Type = std::optional<double>;
  const char* key;
  Read<Type> read(const Call& c) const {
    const Json* v = lookup(c, key);
    if (v == nullptr || v->is_null()) return Type{};
    // Integers are accepted and converted, so 20 reads as 20.0. Beyond 2^53 a double can no longer
    // hold every integer exactly.
    if (!v->is_number()) return std::unexpected(invalid_type(c, key, *v, "f64"));
    return Type(v->get<double>());
  }
};

// A choice among fixed texts, read as an enumeration value.
template <class E, class Parse>
struct Variant {
  using Type = E;
  const char* key;
  const char* expected;  // "`chrome` or `edge`"
  Parse parse;
  Read<Type> read(const Call& c) const {
    const Json* v = lookup(c, key);
    if (v == nullptr) return std::unexpected(missing(c, key));
    if (!v->is_string())
      return std::unexpected(invalid_type(c, key, *v, fmt::format("one of {}", expected).c_str()));
    // `parse` must return something that tests false for an unknown text and otherwise
    // dereferences to the enumeration value. With the expected text of `browser_open`, an unknown
    // `foo` ends in: unknown variant `foo`, expected `chrome` or `edge`.
    if (auto e = parse(v->get_ref<const std::string&>())) return *e;
    return std::unexpected(invalid_args(c, key,
                                        fmt::format("unknown variant `{}`, expected {}",
                                                    v->get_ref<const std::string&>(), expected)));
  }
};

}  // namespace quorvantis_lib::dispatch
