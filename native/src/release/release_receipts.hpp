#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/install_layout.hpp"
#include "release/document_limits.hpp"

// The receipt folder of an installed version: ".release" inside "versions/<version>", holding the
// exact bytes of the signed documents the version was built from. Every failure carries kind
// "releaseTrust".
namespace torvane::release {

inline constexpr std::string_view kReceiptFolderName = install_layout::kReceiptFolderName;
inline constexpr std::string_view kLatestReceiptName = "latest.json";
inline constexpr std::string_view kLatestSignatureReceiptName = "latest.json.sig";
inline constexpr std::string_view kSignatureSuffix = ".sig";
inline constexpr std::size_t kSignatureReceiptLimit = 65'536;

inline constexpr std::string_view kReceiptMissing = "Installed release receipt is missing or unreadable.";
inline constexpr std::string_view kReceiptNotBoundedRegular = "Installed release receipt is not a bounded regular file.";
inline constexpr std::string_view kReceiptNotOpened = "Installed release receipt could not be opened.";
inline constexpr std::string_view kReceiptNotRead = "Installed release receipt could not be read.";
inline constexpr std::string_view kReceiptExceedsLimit = "Installed release receipt exceeds its size limit.";
inline constexpr std::string_view kManifestNameNotReceipt =
    "Client file manifest name cannot be kept as a release receipt.";

// The bytes of one receipt file of at most `limit` bytes. The file itself is never a link, and a
// special file is never read: the type and size are checked again on the opened descriptor, and
// no more than `limit` + 1 bytes are read, so a file that grows is refused rather than read whole.
Result<std::string> read_release_receipt(const std::filesystem::path& file, std::size_t limit);

// The receipt as `read_release_receipt` reads it, with the same refusals, but nothing when the file
// holds exactly `expected`: a file of that size is compared with it piece by piece as it is read,
// and only one that differs is read again whole and answered.
Result<std::optional<std::string>> read_release_receipt_unless(const std::filesystem::path& file, std::size_t limit,
                                                               std::string_view expected);

// Whether a client file manifest name (the last segment of "fileManifest") can be kept in the
// receipt folder and found there again: path normalisation must leave it as it is, and it must not
// be "latest.json" or "latest.json.sig", which it would overwrite. Checked when a release is planned.
Result<void> check_client_manifest_receipt_name(std::string_view name);

}  // namespace torvane::release
