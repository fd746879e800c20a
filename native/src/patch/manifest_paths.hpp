#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/error.hpp"
#include "core/text.hpp"

namespace torvane {

// The one canonical relative form of a path from a release document: white space trimmed, "\"
// turned into "/", refused when empty, absolute, holding ":" or an empty, "." or ".." segment.
// Letter case is kept. Every refusal is kind "invalidManifest".
Result<std::string> normalize_manifest_path(std::string_view path);

// Whether `normalize_manifest_path` gives `path` back unchanged, so that a pass over many paths can
// use the text it has without making a copy.
[[nodiscard]] bool is_normalized_manifest_path(std::string_view path) noexcept;

// The stricter check of the patch manifest's own paths and the version marker, on the text as it is:
// not blank, not starting with a separator, no ":", no empty, "." or ".." segment between "/" or "\".
bool is_safe_relative_path(std::string_view path) noexcept;

// The keys of a file list's paths (normalized and lowered). A key is refused when an earlier entry
// had it, when it names a folder of an earlier key, or when one of its folders is an earlier key: a
// file and a folder cannot share a name, so such a list could never be laid out.
class ManifestPathKeys {
public:
    explicit ManifestPathKeys(std::size_t count);

    // Whether the key was taken: false for a duplicate or a file-and-folder conflict.
    bool insert(std::string key);

private:
    std::deque<std::string> owned_;  // a deque never moves its strings: the views below stay valid
    std::unordered_set<std::string_view> files_;
    std::unordered_set<std::string_view> folders_;
};

}  // namespace torvane
