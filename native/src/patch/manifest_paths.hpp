#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace torvane {

// The one canonical relative form of a path from a release document: white space trimmed, "\"
// turned into "/", refused when empty, absolute, holding ":" or an empty, "." or ".." segment.
// Letter case is kept. Every refusal is kind "invalidManifest".
Result<std::string> normalize_manifest_path(std::string_view path);

// The stricter check of the patch manifest's own paths and the version marker, on the text as it is:
// not blank, not starting with a separator, no ":", no empty, "." or ".." segment between "/" or "\".
bool is_safe_relative_path(std::string_view path) noexcept;

// ASCII letters A to Z lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Whether two texts are equal with ASCII letters compared without case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

}  // namespace torvane
