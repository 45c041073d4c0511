// Windows package identity, as the two system calls answer it.
//
// Both calls follow the Windows contract: asked with `length` = 0 and no buffer, a packaged
// process gets kErrorInsufficientBuffer and the needed length (terminating NUL included); an
// unpackaged one gets kAppModelErrorNoPackage. With a large enough buffer the answer is
// kErrorSuccess and the text, NUL-terminated.
#pragma once

#include <cstdint>

namespace zelmor_core::sys {

inline constexpr std::int32_t kErrorSuccess = 0;
inline constexpr std::int32_t kErrorInsufficientBuffer = 122;
inline constexpr std::int32_t kAppModelErrorNoPackage = 15700;

class PackageIdentity {
 public:
  virtual ~PackageIdentity() = default;
  // GetCurrentPackageFullName
  virtual std::int32_t current_package_full_name(std::uint32_t* length, char16_t* buffer) = 0;
  // GetCurrentApplicationUserModelId
  virtual std::int32_t current_application_user_model_id(std::uint32_t* length,
                                                         char16_t* buffer) = 0;
};

// Whether the process runs with a package identity.
inline bool is_packaged(PackageIdentity& package) {
  std::uint32_t length = 0;
  return package.current_package_full_name(&length, nullptr) == kErrorInsufficientBuffer;
}

}  // namespace zelmor_core::sys
