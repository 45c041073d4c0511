// The operating-system facilities the core calls, chosen once: the executable's entry keeps
// the Linux implementations installed by default, tests install fakes.
#pragma once

#include <memory>

#include "core/sys/package.hpp"

namespace zelmor_core::sys {

struct Platform {
  std::shared_ptr<PackageIdentity> package;
};

// The installed facilities; the Linux ones until `install` replaces them.
Platform& platform();
void install(Platform facilities);

}  // namespace zelmor_core::sys
