// On Linux no process has a package identity.
#pragma once

#include "core/sys/package.hpp"

namespace zelmor_core::sys::linux_impl {

class PackageIdentity final : public sys::PackageIdentity {
 public:
  std::int32_t current_package_full_name(std::uint32_t*, char16_t*) override {
    return kAppModelErrorNoPackage;
  }
  std::int32_t current_application_user_model_id(std::uint32_t*, char16_t*) override {
    return kAppModelErrorNoPackage;
  }
};

}  // namespace zelmor_core::sys::linux_impl
