#pragma once

#include "core/channel.hpp"

namespace torvane {

// What is fixed when the launcher is built. Only the process entry binds the generated constants;
// tests construct their own value.
struct BuildConfig {
    ReleaseChannel channel = ReleaseChannel::preview;
};

}  // namespace torvane
