#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/text.hpp"

namespace torvane {

// The one canonical relative form of a path from a release document: white space trimmed, "\"
// turned into "/", refused when empty, absolute, holding ":" or an empty, "." or ".." segment.
// Letter case is kept. Every refusal is kind "invalidManifest".
Result<std::string> normalize_manifest_path(std::string_view path);

// The stricter check of the patch manifest's own paths and the version marker, on the text as it is:
// not blank, not starting with a separator, no ":", no empty, "." or ".." segment between "/" or "\".
bool is_safe_relative_path(std::string_view path) noexcept;

}  // namespace torvane
