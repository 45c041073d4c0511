#include "core/sys/platform.hpp"

#include <mutex>

#include "core/sys/linux/package.hpp"

namespace zelmor_core::sys {

Platform& platform() {
  static Platform* installed =
      new Platform{.package = std::make_shared<linux_impl::PackageIdentity>()};
  return *installed;
}

void install(Platform facilities) {
  auto& p = platform();
  if (facilities.package) p.package = std::move(facilities.package);
}

}  // namespace zelmor_core::sys
