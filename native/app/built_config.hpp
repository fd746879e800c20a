#pragma once

#include "core/build_config.hpp"

namespace torvane {

// The configuration this binary was built with (CMake cache variables).
BuildConfig built_config();

}  // namespace torvane
