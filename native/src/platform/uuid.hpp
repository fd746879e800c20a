#pragma once

#include <string>

namespace torvane {

// A random version-4 UUID from the system's random source, as 32 lowercase hexadecimal digits
// without hyphens: the form of every identifier the launcher creates.
std::string new_identifier();

}  // namespace torvane
