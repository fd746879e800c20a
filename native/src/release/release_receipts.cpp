/*
 * Reads the receipt files of an installed release, refusing a final link, a special file or one
 * past its size limit with a releaseTrust error. open_release_receipt looks at the path without
 * following a final link, opens it, then checks type and size again on the descriptor, so a file
 * swapped between the two looks is still refused. Both read functions share that opening. The
 * _unless form first compares a file of the expected size, and answers nothing on a match.
 */
#include "release/release_receipts.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <system_error>

#include "patch/manifest_paths.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace torvane::release {

namespace {

std::unexpected<LauncherError> refuse(std::string_view message) { return fail(ErrorKind::releaseTrust, message); }

bool is_bounded_regular(const platform::FileStatus& info, std::size_t limit) {
    return info.is_regular() && info.size <= limit;
}

// A receipt file opened for reading, with the size its descriptor told.
struct OpenedReceipt {
    platform::UniqueFd fd;
    std::uint64_t size = 0;
};

Result<OpenedReceipt> open_release_receipt(const std::filesystem::path& file, std::size_t limit) {
    const auto listed = platform::path_status(file, /*follow_last_link=*/false);
    if (!listed) return refuse(kReceiptMissing);
    if (!is_bounded_regular(*listed, limit)) return refuse(kReceiptNotBoundedRegular);
    // Without blocking, so a FIFO swapped in after the look above cannot stall the caller.
    auto fd = platform::open_regular_file(file, /*follow_last_link=*/false);
    // An open that fails with invalid_argument is reported as a file of the wrong kind; any other
    // open failure is reported as one that could not be opened.
    if (!fd && fd.error() == std::errc::invalid_argument) return refuse(kReceiptNotBoundedRegular);
    if (!fd) return refuse(kReceiptNotOpened);
    const auto opened = platform::file_status(fd->get());
    if (!opened) return refuse(kReceiptNotRead);
    if (!is_bounded_regular(*opened, limit)) return refuse(kReceiptNotBoundedRegular);
    return OpenedReceipt{std::move(*fd), opened->size};
}

Result<std::string> read_opened_receipt(const OpenedReceipt& receipt, std::size_t limit) {
    auto bytes = platform::read_at_most(receipt.fd.get(), limit, receipt.size);
    if (!bytes) return refuse(kReceiptNotRead);
    // More bytes than limit means the file grew after its size was taken, and it is refused rather
    // than cut short.
    if (bytes->size() > limit) return refuse(kReceiptExceedsLimit);
    return std::move(*bytes);
}

// The pieces a receipt is compared in: one buffer, reused, however long the receipt.
constexpr std::size_t kComparedPieceBytes = 65'536;

// Whether the rest of the descriptor's file is exactly `expected`; a read that fails is an error.
std::expected<bool, std::error_code> holds_exactly(int fd, std::string_view expected) {
    std::size_t matched = 0;
    // Stops at the first piece that differs from the same stretch of expected. With expected
    // "abcdef", pieces "abc" and "def" leave matched at 6, while a piece "abx" stops the read at
    // once.
    const std::error_code error = platform::read_pieces(fd, kComparedPieceBytes, [&](std::string_view piece) {
        if (piece != expected.substr(matched, piece.size())) return false;
        matched += piece.size();
        return true;
    });
    // A read stopped by the callback is taken as a mismatch, not as a read error.
    if (error == std::errc::operation_canceled) return false;
    if (error) return std::unexpected(error);
    return matched == expected.size();
}

}  // namespace

Result<std::string> read_release_receipt(const std::filesystem::path& file, std::size_t limit) {
    auto receipt = open_release_receipt(file, limit);
    if (!receipt) return std::unexpected(receipt.error());
    return read_opened_receipt(*receipt, limit);
}

Result<std::optional<std::string>> read_release_receipt_unless(const std::filesystem::path& file, std::size_t limit,
                                                               std::string_view expected) {
    auto receipt = open_release_receipt(file, limit);
    if (!receipt) return std::unexpected(receipt.error());
    // Only a file of exactly the expected size can match, so a file of any other size is read
    // whole straight away.
    if (receipt->size == expected.size()) {
        const auto same = holds_exactly(receipt->fd.get(), expected);
        if (!same) return refuse(kReceiptNotRead);
        if (*same) return std::nullopt;
        // The comparison left the offset where it stopped, so without this rewind the whole read
        // would miss the bytes already compared.
        if (::lseek(receipt->fd.get(), 0, SEEK_SET) != 0) return refuse(kReceiptNotRead);
    }
    auto bytes = read_opened_receipt(*receipt, limit);
    if (!bytes) return std::unexpected(bytes.error());
    return std::optional<std::string>(std::move(*bytes));
}

Result<void> check_client_manifest_receipt_name(std::string_view name) {
    auto normalized = normalize_manifest_path(name);
    // The name must come through normalisation unchanged, so that a later lookup finds the same
    // file.
    if (!normalized || *normalized != name || name == kLatestReceiptName || name == kLatestSignatureReceiptName) {
        return refuse(kManifestNameNotReceipt);
    }
    return {};
}

}  // namespace torvane::release
