// A package identity for tests: packaged with the given names, or not packaged at all. A
// packaged one can also refuse to tell its application user model id, at the first call
// (asked for the length) or only when asked for the text.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include "core/sys/package.hpp"

namespace zelmor_core::sys::fake {

class PackageIdentity final : public sys::PackageIdentity {
 public:
  PackageIdentity() = default;  // not packaged
  PackageIdentity(std::u16string full_name, std::u16string aumid)
      : packaged_(true), full_name_(std::move(full_name)), aumid_(std::move(aumid)) {}

  std::int32_t current_package_full_name(std::uint32_t* length, char16_t* buffer) override {
    return answer(full_name_, length, buffer);
  }
  std::int32_t current_application_user_model_id(std::uint32_t* length, char16_t* buffer) override {
    if (aumid_length_error_ && buffer == nullptr) return *aumid_length_error_;
    if (aumid_text_error_ && buffer != nullptr) return *aumid_text_error_;
    return answer(aumid_, length, buffer);
  }

  void fail_aumid_length(std::int32_t code) { aumid_length_error_ = code; }
  void fail_aumid_text(std::int32_t code) { aumid_text_error_ = code; }

 private:
  std::int32_t answer(const std::u16string& text, std::uint32_t* length, char16_t* buffer) {
    if (!packaged_) return kAppModelErrorNoPackage;
    auto needed = static_cast<std::uint32_t>(text.size() + 1);
    if (buffer == nullptr || *length < needed) {
      *length = needed;
      return kErrorInsufficientBuffer;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = u'\0';
    *length = needed;
    return kErrorSuccess;
  }

  bool packaged_ = false;
  std::u16string full_name_, aumid_;
  std::optional<std::int32_t> aumid_length_error_, aumid_text_error_;
};

}  // namespace zelmor_core::sys::fake
