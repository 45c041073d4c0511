/*
 * Builds the product's identity record and its JSON form, and turns clock times into Unix
 * milliseconds. ProductInfo::make derives the web base from the product id and the build's maker
 * domain, unless a development build finds an accepted override in the environment. Core carries
 * the finished record, and to_json copies it out field by field.
 */
#include "core/core.hpp"

#include <cstdlib>
#include <regex>

#include "core/log.hpp"
#include "product/version.hpp"

#ifndef ZELMOR_MAKER_DOMAIN
#error "ZELMOR_MAKER_DOMAIN must be set by the build"
#endif

namespace zelmor_core {

std::string_view maker_domain() {
  return ZELMOR_MAKER_DOMAIN;
}

namespace {

#if ZELMOR_DEV_BUILD
// A development build may talk to a stand-in of the maker's service on this machine.
std::optional<std::string> dev_web_base() {
  const char* value = std::getenv("QUORVANTIS_DEV_WEB_BASE");
  if (value == nullptr || *value == '\0') return std::nullopt;
  static const std::regex kLoopback(R"(http://(127\.0\.0\.1|localhost|\[::1\]):[0-9]{1,5})");
  if (!std::regex_match(value, kLoopback)) {
    ZLOG_WARN("zelmor_core",
              "QUORVANTIS_DEV_WEB_BASE ignored: only http://127.0.0.1:PORT or "
              "http://localhost:PORT is allowed");
    return std::nullopt;
  }
  return std::string(value);
}
#else
std::optional<std::string> dev_web_base() {
  return std::nullopt;
}
#endif

}  // namespace

ProductInfo ProductInfo::make(std::string_view id, std::string_view brand, std::string_view color,
                              std::string_view emoji, std::string_view tagline,
                              std::string_view scheme, sys::PackageIdentity& package) {
  ProductInfo info;
  // This and the other string_view fields keep pointing at the caller's text, which must outlive
  // the record.
  info.id = id;
  info.brand = brand;
  info.base =
      dev_web_base().value_or("https://" + std::string(id) + "." + std::string(maker_domain()));
  info.color = color;
  info.emoji = emoji;
  info.tagline = tagline;
  info.scheme = scheme;
  info.packaged = sys::is_packaged(package);
  info.version = std::string(product::kVersion);
  return info;
}

Json ProductInfo::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["brand"] = brand;
  out["base"] = base;
  out["color"] = color;
  out["emoji"] = emoji;
  out["tagline"] = tagline;
  out["scheme"] = scheme;
  out["packaged"] = packaged;
  out["version"] = version;
  return out;
}

std::int64_t to_unix_ms(std::chrono::system_clock::time_point t) {
  // The cast cuts toward zero: 1.9996 s becomes 1999 ms.
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t now_ms() {
  return to_unix_ms(std::chrono::system_clock::now());
}

}  // namespace zelmor_core
