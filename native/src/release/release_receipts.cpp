#include "release/release_receipts.hpp"


#include <algorithm>
#include <cerrno>

#include "patch/manifest_paths.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace torvane::release {

namespace {

std::unexpected<LauncherError> refuse(std::string_view message) { return fail(ErrorKind::releaseTrust, message); }

bool is_bounded_regular(const platform::FileStatus& info, std::size_t limit) {
    return info.is_regular() && info.size <= limit;
}

}  // namespace

Result<std::string> read_release_receipt(const std::filesystem::path& file, std::size_t limit) {
    const auto listed = platform::path_status(file, /*follow_last_link=*/false);
    if (!listed) return refuse(kReceiptMissing);
    if (!is_bounded_regular(*listed, limit)) return refuse(kReceiptNotBoundedRegular);
    // Without blocking, so a FIFO swapped in after the look above cannot stall the caller.
    auto fd = platform::open_regular_file(file, /*follow_last_link=*/false);
    if (!fd && fd.error() == std::errc::invalid_argument) return refuse(kReceiptNotBoundedRegular);
    if (!fd) return refuse(kReceiptNotOpened);
    const auto opened = platform::file_status(fd->get());
    if (!opened) return refuse(kReceiptNotRead);
    if (!is_bounded_regular(*opened, limit)) return refuse(kReceiptNotBoundedRegular);

    auto bytes = platform::read_at_most(fd->get(), limit);
    if (!bytes) return refuse(kReceiptNotRead);
    if (bytes->size() > limit) return refuse(kReceiptExceedsLimit);
    return std::move(*bytes);
}

Result<void> check_client_manifest_receipt_name(std::string_view name) {
    auto normalized = normalize_manifest_path(name);
    if (!normalized || *normalized != name || name == kLatestReceiptName || name == kLatestSignatureReceiptName) {
        return refuse(kManifestNameNotReceipt);
    }
    return {};
}

}  // namespace torvane::release
