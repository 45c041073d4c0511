// The JSON type used across the program: key order is kept, since the page can see it.
#pragma once

#include "shell/app.hpp"

namespace zelmor_core {
using Json = shell::Json;
}
