#include "install/staged_copy.hpp"

#include <atomic>
#include <system_error>

#include "core/sha256.hpp"
#include "install/file_operations.hpp"
#include "patch/file_hash.hpp"
#include "patch/manifest_paths.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"

namespace torvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMetadataUnread = "Install file metadata could not be read.";
constexpr std::string_view kNotVerified = "Install file could not be verified.";
// Large pieces keep the number of system calls small; the file is never held whole.
constexpr std::size_t kCopyPieceBytes = 1 << 20;

// What cannot be reached without a link, or is not a regular file, is not the planned file.
bool means_absent(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
           error == std::errc::too_many_symbolic_link_levels || error == std::errc::invalid_argument ||
           error == std::errc::no_such_device_or_address || error == std::errc::cross_device_link;
}

std::atomic<LinkObserver> link_observer{nullptr};

void link_checked() {
    if (const LinkObserver observer = link_observer.load()) observer();
}

// A staged file that could not be written, and why.
std::unexpected<LauncherError> not_written(std::string_view call, std::error_code error) {
    return fail(ErrorKind::installation, kStagedFileNotWritten, ErrorCause{call, error});
}

// Copies the rest of `in` to `out` in large pieces and gives the digest of what passed. Fails when
// a read or a write fails; a failed write keeps its system error.
Result<std::string> hash_and_copy(int in, int out) {
    Sha256Hasher hasher;
    std::error_code written;
    const bool copied = hash_rest_of_file(in, hasher, kCopyPieceBytes, [out, &written](std::string_view piece) {
        written = platform::write_all(out, piece);
        return !written;
    });
    if (written) return not_written("write_all", written);
    if (!copied) return fail(ErrorKind::installation, kStagedFileNotWritten);
    return hasher.finish_hex();
}

}  // namespace

Result<std::optional<platform::UniqueFd>> open_candidate_folder(const fs::path& root) {
    auto folder = platform::open_folder(root, /*follow_link=*/true);
    if (!folder) {
        if (means_absent(folder.error())) return std::nullopt;
        return fail(ErrorKind::installation, kMetadataUnread);
    }
    return std::optional<platform::UniqueFd>(std::move(*folder));
}

Result<std::optional<Candidate>> open_candidate(const fs::path& root, std::string_view relative,
                                                const PlannedClientFile& file) {
    auto folder = open_candidate_folder(root);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return std::nullopt;
    return open_candidate((*folder)->get(), relative, file, Unreadable::fails);
}

Result<std::optional<Candidate>> open_candidate(int root, std::string_view relative, const PlannedClientFile& file,
                                                Unreadable unreadable) {
    auto opened = platform::open_regular_beneath(root, relative);
    if (!opened) {
        if (means_absent(opened.error())) return std::nullopt;
        if (unreadable == Unreadable::isAbsent && opened.error() == std::errc::permission_denied) return std::nullopt;
        return fail(ErrorKind::installation, kNotVerified);
    }
    if (opened->status.size != file.size) return std::nullopt;
    return std::optional<Candidate>(std::move(*opened));
}

Result<bool> candidate_matches(int candidate, const PlannedClientFile& file) {
    const auto digest = hash_open_file(candidate);
    if (!digest) return fail(ErrorKind::installation, kNotVerified);
    return equals_ignoring_ascii_case(*digest, file.sha256);
}

namespace {

// The new staged file at `target`: a file already there loses the name, so no byte is ever written
// into a file that another name links to (a download or a leftover).
platform::IoResult<platform::UniqueFd> create_staged(const fs::path& target, mode_t mode) {
    auto created = platform::create_file(target, mode, platform::NewFile::replaceEntry);
    if (created) install_file_operation_done();
    return created;
}

// Ends a staged file whose bytes are all written: closed, and removed again when `digest` is
// known and not the planned one.
Result<CopyOutcome> finish_staged(platform::UniqueFd out, const fs::path& target,
                                  const std::optional<std::string>& digest, const PlannedClientFile& file) {
    // The disk takes the copy while the other files are staged and checked, so the one flush
    // before the activation finds little left to write.
    platform::start_writeback(out.get(), 0, file.size);
    if (const std::error_code closed = out.close_reporting()) return not_written("close", closed);
    install_file_operation_done();
    if (!digest || equals_ignoring_ascii_case(*digest, file.sha256)) return CopyOutcome::copied;
    if (!platform::remove_file(target)) install_file_operation_done();
    return CopyOutcome::differs;
}

}  // namespace

Result<CopyOutcome> copy_download(int source, const fs::path& target, mode_t mode, const PlannedClientFile& file) {
    auto created = create_staged(target, mode);
    if (!created) return not_written("create_file", created.error());
    platform::UniqueFd out = std::move(*created);
    std::string_view call = "clone_file";
    std::error_code copied = platform::clone_file(source, out.get());
    if (platform::copy_way_unsupported(copied)) {
        call = "kernel_copy";
        copied = platform::kernel_copy(source, out.get());
    }
    if (platform::copy_way_unsupported(copied)) {
        const auto digest = hash_and_copy(source, out.get());
        if (!digest) return std::unexpected(digest.error());
        return finish_staged(std::move(out), target, *digest, file);
    }
    if (copied) return not_written(call, copied);
    return finish_staged(std::move(out), target, std::nullopt, file);
}

void set_link_observer(LinkObserver observer) { link_observer.store(observer); }

bool may_link(const platform::FileStatus& info, std::uint64_t names) {
    return platform::is_users_own(info) && info.links == names;
}

namespace {

// Gives the staged file at `target`, just checked to be `linked`, the `mode` it is staged with.
bool set_staged_mode(const fs::path& target, const platform::FileStatus& linked, mode_t mode) {
    auto fd = platform::open_regular_file(target, /*follow_last_link=*/false);
    if (!fd) return false;
    const auto opened = platform::file_status(fd->get());
    return opened && opened->same_file(linked) && !platform::set_mode(fd->get(), mode);
}

}  // namespace

bool link_when_unchanged(int root, std::string_view relative, const platform::FileStatus& chosen, const fs::path& target,
                         mode_t mode, std::uint64_t names) {
    const std::size_t slash = relative.rfind('/');
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    // A name directly in `root` (a download) needs no folder of its own opened.
    std::optional<platform::UniqueFd> own_parent;
    if (slash != std::string_view::npos) {
        auto opened = platform::open_folder_beneath(root, relative.substr(0, slash));
        if (!opened) return false;
        own_parent = std::move(*opened);
    }
    const int parent = own_parent ? own_parent->get() : root;
    const auto checked = platform::entry_status(parent, name);
    if (!checked || !checked->same_file(chosen) || checked->size != chosen.size || !may_link(*checked, names))
        return false;
    link_checked();
    if (platform::link_file(parent, name, target)) return false;
    install_file_operation_done();
    // Checked again now that the name is made: the new name must be the checked file, still this
    // user's own, with exactly the names it had and this one. A name another process gave it
    // meanwhile (a second launcher staging the same download for another install root) would make
    // the two installed files one, so the new name goes and the file is copied instead.
    const auto linked = platform::path_status(target, /*follow_last_link=*/false);
    if (linked && linked->same_file(*checked) && platform::is_users_own(*linked) && linked->links == names + 1 &&
        ((linked->mode & 07777) == mode || set_staged_mode(target, *linked, mode)))
        return true;
    if (!platform::remove_file(target)) install_file_operation_done();
    return false;
}

Result<void> flush_staging(const fs::path& staging) {
    auto folder = platform::open_folder_nofollow(staging);
    if (!folder) return not_written("open_folder_nofollow", folder.error());
    if (const std::error_code flushed = platform::flush_file_system(folder->get()))
        return not_written("flush_file_system", flushed);
    install_file_operation_done();
    return {};
}

}  // namespace torvane
