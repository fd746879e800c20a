#include "release/release_receipts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "patch/manifest_paths.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace torvane::release {

namespace {

std::unexpected<LauncherError> refuse(std::string_view message) { return fail(ErrorKind::releaseTrust, message); }

bool is_bounded_regular(const struct stat& info, std::size_t limit) {
    return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= limit;
}

}  // namespace

Result<std::string> read_release_receipt(const std::filesystem::path& file, std::size_t limit) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return refuse(kReceiptMissing);
    if (!is_bounded_regular(info, limit)) return refuse(kReceiptNotBoundedRegular);
    // Without blocking, so a FIFO swapped in after the look above cannot stall the caller.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return refuse(kReceiptNotOpened);
    if (::fstat(fd.get(), &info) != 0) return refuse(kReceiptNotRead);
    if (!is_bounded_regular(info, limit)) return refuse(kReceiptNotBoundedRegular);

    auto bytes = platform::read_at_most(fd.get(), limit);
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
