// The Linux facility set: what the executable's entry hands to the runner on this system.
#pragma once

#include "core/sys/platform.hpp"

namespace zelmor_core::sys {

// A new set of the Linux facilities, every member present: the registry and the autostart
// entries at their default places under the user's folders, notifications and the idle
// inhibitor under the program's name.
Platform linux_platform();

}  // namespace zelmor_core::sys
