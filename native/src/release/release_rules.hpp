#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"

// The fixed rules that every text of a signed release document passes before it is trusted. The
// checks fail with kind "releaseTrust" and the sentence the calling check reports unchanged.
namespace torvane::release {

inline constexpr std::string_view kReleasePathNotCanonical = "Release path is not a canonical relative path.";
inline constexpr std::string_view kReleasePathUnsafeSegment = "Release path contains an unsafe Windows segment.";
inline constexpr std::string_view kArtifactLocationNoncanonical = "Artifact location is empty or noncanonical.";
inline constexpr std::string_view kRelativeArtifactLocationUnsafe = "Relative artifact location is unsafe.";
inline constexpr std::string_view kUrlNotCanonicalHttps = "URL is not canonical HTTPS.";
inline constexpr std::string_view kUrlInvalid = "URL is invalid.";
inline constexpr std::string_view kArtifactUrlPathEmpty = "Artifact URL path is empty.";
inline constexpr std::string_view kArtifactUrlPathUnsafe = "Artifact URL path is unsafe.";
inline constexpr std::string_view kArtifactDigestInvalid = "Artifact digest or size is invalid.";

// How far a document's creation time may lie after the clock.
inline constexpr std::chrono::seconds kCreationAllowance{300};

// 1 to 64 bytes of "a"-"z", "0"-"9", ".", "_" and "-", beginning with a letter or digit: key ids
// and release versions.
bool is_release_identifier(std::string_view text) noexcept;

// A relative "/"-separated path of at most 240 bytes whose every segment is also a safe Windows
// file name (no device names, no trailing dot or space, no "<>\"|?*" or control characters).
Result<void> check_release_path(std::string_view text);

// An https address (a query allowed, an empty path not) or a relative release path.
Result<void> check_artifact_location(std::string_view text);

// An https address as the URL Standard parses it, with a canonical host name, no user name,
// password or fragment, a query only when allowed, and a path without empty or dot segments.
Result<void> check_canonical_https_url(std::string_view text, bool query_allowed, bool empty_path_allowed);

// Lower-case dot-separated labels of letters, digits and inner hyphens, 1 to 253 bytes, no final dot.
bool is_canonical_host_name(std::string_view text) noexcept;

// Not empty, "." or ".."; no "/", "\", ":" and no character below U+0020 or from U+007F to U+009F.
bool is_safe_file_name(std::string_view text) noexcept;

// ".release" in any letter case: the receipt folder of a version.
bool is_receipt_namespace(std::string_view text) noexcept;

// Exactly 64 characters of "0"-"9" and "a"-"f".
bool is_lowercase_sha256_hex(std::string_view text) noexcept;

// A lowercase SHA-256 text and a size that is not 0.
Result<void> check_artifact_digest(std::string_view digest, std::uint64_t size);

// 2 to 4 dot-separated unsigned 32-bit decimal numbers, each optionally after one "+"; leading zeros
// allowed. Nothing for any other text.
std::optional<std::vector<std::uint32_t>> parse_dotted_version(std::string_view text);

// Part by part from the left; where one is a prefix of the other, the shorter is the lower.
std::strong_ordering compare_dotted_versions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

}  // namespace torvane::release
