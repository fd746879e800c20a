#include "install/install_task.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "install/activation.hpp"
#include "install/file_operations.hpp"
#include "install/version_folders.hpp"
#include "patch/file_hash.hpp"
#include "patch/manifest_paths.hpp"
#include "patch/patch_manifest.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace torvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVersionsNotCreated = "Version directory could not be created.";
constexpr std::string_view kSpaceUnknown = "Available installation storage could not be determined.";
constexpr std::string_view kNoSpace = "There is not enough space to build the staged game version.";
constexpr std::string_view kOldStagingStays = "Old staging data could not be removed.";
constexpr std::string_view kStagingNotCreated = "Staging directory could not be created.";
constexpr std::string_view kDownloadMissing = "A required verified download is missing.";
constexpr std::string_view kSourceNotInspected = "Install source could not be inspected.";
constexpr std::string_view kSourceIsLink = "Symbolic links are not accepted as install sources.";
constexpr std::string_view kNotWritten = "A staged game file could not be written.";
constexpr std::string_view kMetadataUnread = "Install file metadata could not be read.";
constexpr std::string_view kNotVerified = "Install file could not be verified.";
constexpr std::string_view kStagingDiffers = "The complete staged game version failed verification.";
constexpr std::string_view kEscaped = "Install path escaped the staging root.";
constexpr std::string_view kReceiptName = "Signed client receipt name is not one safe basename.";
constexpr std::string_view kReceiptFolder = "Release receipt directory could not be created.";
constexpr std::string_view kReceiptFile = "Signed release receipt could not be written.";
constexpr std::string_view kInterrupted = "Activation was interrupted.";
constexpr std::string_view kReceiptFolderName = ".release";

bool exists_following_links(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Copies the source into a new target with its final mode and flushes it, so the activation that
// follows never makes a file live whose bytes are still only in memory.
bool copy_into_staging(const fs::path& source, const fs::path& target, mode_t mode) {
    platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in) return false;
    platform::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out || ::fchmod(out.get(), mode) != 0) return false;
    install_file_operation_done();
    for (;;) {
        const ssize_t copied = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
        if (copied == 0) break;
        if (copied > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
        // No kernel copy between these files: plain reads and writes from where it stopped.
        std::string buffer(kHashReadBytes, '\0');
        for (;;) {
            const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) break;
            if (!write_all(out.get(), {buffer.data(), static_cast<std::size_t>(got)})) return false;
        }
        break;
    }
    install_file_operation_done();
    if (::fsync(out.get()) != 0) return false;
    install_file_operation_done();
    return true;
}

// A receipt file created or truncated, filled and flushed, each step reported.
bool write_receipt_file(const fs::path& path, std::string_view bytes) {
    platform::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return false;
    install_file_operation_done();
    if (!write_all(out.get(), bytes)) return false;
    install_file_operation_done();
    if (::fsync(out.get()) != 0) return false;
    install_file_operation_done();
    return out.close();
}

// Creates the folder and its missing parents, reported as one step.
std::error_code create_folders(const fs::path& folder) {
    const std::error_code error = platform::create_directories(folder);
    if (!error) install_file_operation_done();
    return error;
}

// Flushes every folder of the staged tree, so the names of the flushed files survive a power cut too.
bool sync_folders(const fs::path& root) {
    std::vector<fs::path> folders{root};
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error)) folders.push_back(it->path());
    if (error) return false;
    return std::all_of(folders.begin(), folders.end(), [](const fs::path& folder) {
        platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd || ::fsync(fd.get()) != 0) return false;
        install_file_operation_done();
        return true;
    });
}

// The work of one task, each file job on the blocking pool; the first error ends it.
class InstallRun {
public:
    InstallRun(platform::Runtime& runtime, InstallStore& store, AppHandle& app, const InstallTaskInputs& in)
        : runtime_(runtime), store_(store), app_(app), in_(in),
          staging_(in.install_root / kVersionsFolderName / (".staging-" + in.version + "-" + in.operation_id)) {}

    asio::awaitable<Result<void>> run() {
        if (auto safe = check_release_version_folder(in_.version); !safe) co_return safe;
        const fs::path versions = in_.install_root / kVersionsFolderName;
        if (co_await blocking([&] { return create_folders(versions); }))
            co_return fail(ErrorKind::installation, kVersionsNotCreated);

        struct statvfs volume {};
        if (::statvfs(versions.c_str(), &volume) != 0) co_return fail(ErrorKind::disk, kSpaceUnknown);
        if (static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize < in_.total_size)
            co_return fail(ErrorKind::diskFull, kNoSpace);

        if (exists_following_links(staging_)) {
            const bool removed = co_await blocking([&] { return remove_install_tree(staging_); });
            if (!removed) co_return fail(ErrorKind::installation, kOldStagingStays);
        }
        if (co_await blocking([&] { return create_folders(staging_); }))
            co_return fail(ErrorKind::installation, kStagingNotCreated);

        if (auto built = co_await build(); !built) {
            co_await blocking([&] { return remove_install_tree(staging_), true; });
            co_return built;
        }
        mark_install_verifying(store_, app_);
        if (auto verified = co_await verify(); !verified) co_return verified;
        if (in_.receipt)
            if (auto receipt = co_await write_receipt(*in_.receipt); !receipt) co_return receipt;
        if (!co_await blocking([&] { return sync_folders(staging_); }))
            co_return fail(ErrorKind::installation, kNotWritten);

        mark_install_activating(store_, app_);
        Result<void> activated = fail(ErrorKind::installation, kInterrupted);
        try {
            activated = co_await runtime_.run_blocking(
                [&] { return activate_staged_version(in_.install_root, in_.version, staging_); });
        } catch (...) {
            co_return fail(ErrorKind::installation, kInterrupted);
        }
        if (!activated) {
            co_await blocking([&] { return remove_install_tree(staging_), true; });
            co_return activated;
        }
        // Still activating, so no other installation can have started: every staging and backup
        // folder and temporary marker left is from an earlier, interrupted run.
        co_await blocking([&] { return remove_installation_leftovers(in_.install_root), true; });
        mark_install_completed(store_, app_);
        co_return Result<void>{};
    }

private:
    template <class Work>
    asio::awaitable<std::invoke_result_t<Work>> blocking(Work work) {
        return runtime_.run_blocking(std::move(work));
    }

    // The file at its manifest path under `root`, reached without following any link.
    asio::awaitable<Result<StagedFileCheck>> check_beneath(const fs::path& root, const PlannedClientFile& file) {
        return blocking([&root, &file]() -> Result<StagedFileCheck> {
            auto relative = normalize_manifest_path(file.path);
            if (!relative) return std::unexpected(relative.error());
            return verify_staged_file(root, *relative, file);
        });
    }

    // Folders that may hold good copies of the release's files: the installed version, then what
    // interrupted installations of this version left. A file is taken from one of them only when it
    // has the planned size and SHA-256.
    std::vector<fs::path> reuse_roots() const {
        std::vector<fs::path> roots;
        if (in_.local_version_dir) roots.push_back(*in_.local_version_dir);
        std::vector<fs::path> leftovers;
        std::error_code error;
        for (fs::directory_iterator it(staging_.parent_path(), error), end; !error && it != end; it.increment(error)) {
            std::error_code unread;
            if (it->path() != staging_ && it->symlink_status(unread).type() == fs::file_type::directory &&
                leftover_folder_version(it->path().filename().string()) == std::string_view(in_.version))
                leftovers.push_back(it->path());
        }
        std::sort(leftovers.begin(), leftovers.end());
        roots.insert(roots.end(), leftovers.begin(), leftovers.end());
        return roots;
    }

    // The first good copy of the file in the reuse folders, else its verified download.
    asio::awaitable<Result<fs::path>> find_source(const std::vector<fs::path>& roots, const PlannedClientFile& file) {
        for (const fs::path& root : roots) {
            auto candidate = join_staging_path(root, file.path);
            if (!candidate) co_return std::unexpected(candidate.error());
            auto found = co_await check_beneath(root, file);
            if (!found) co_return std::unexpected(found.error());
            if (*found == StagedFileCheck::matches) co_return *candidate;
        }
        const fs::path download = in_.download_folder / (file.sha256 + ".ready");
        auto usable = co_await blocking([&] { return verify_staged_file(download, file); });
        if (!usable) co_return std::unexpected(usable.error());
        if (*usable == StagedFileCheck::matches) co_return download;
        struct stat own {};
        if (::lstat(download.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
            co_return fail(ErrorKind::installation, kSourceIsLink);
        co_return fail(ErrorKind::installation, kDownloadMissing);
    }

    asio::awaitable<Result<void>> build() {
        const std::vector<fs::path> roots = co_await blocking([&] { return reuse_roots(); });
        for (std::size_t n = 0; n < in_.files.size(); ++n) {
            const PlannedClientFile& file = in_.files[n];
            auto found = co_await find_source(roots, file);
            if (!found) co_return std::unexpected(found.error());
            const fs::path source = std::move(*found);

            auto target = join_staging_path(staging_, file.path);
            if (!target) co_return std::unexpected(target.error());
            const mode_t mode = file.path == in_.executable ? 0755 : 0644;
            auto copied = co_await blocking([&]() -> Result<void> {
                struct stat own {};
                if (::lstat(source.c_str(), &own) != 0) return fail(ErrorKind::installation, kSourceNotInspected);
                if (S_ISLNK(own.st_mode)) return fail(ErrorKind::installation, kSourceIsLink);
                if (create_folders(target->parent_path()))
                    return fail(ErrorKind::installation, kStagingNotCreated);
                if (!copy_into_staging(source, *target, mode)) return fail(ErrorKind::installation, kNotWritten);
                return {};
            });
            if (!copied) co_return copied;
            record_install_progress(store_, app_, n + 1);
        }
        co_return Result<void>{};
    }

    asio::awaitable<Result<void>> verify() {
        for (std::size_t n = 0; n < in_.files.size(); ++n) {
            auto target = join_staging_path(staging_, in_.files[n].path);
            if (!target) co_return std::unexpected(target.error());
            auto staged = co_await check_beneath(staging_, in_.files[n]);
            if (!staged) co_return std::unexpected(staged.error());
            if (*staged != StagedFileCheck::matches) {
                co_await blocking([&] { return remove_install_tree(staging_), true; });
                co_return fail(ErrorKind::checksum, kStagingDiffers);
            }
            record_install_progress(store_, app_, n + 1);
        }
        co_return Result<void>{};
    }

    asio::awaitable<Result<void>> write_receipt(const SignedReleaseReceipt& receipt) {
        auto name = normalize_manifest_path(receipt.manifest_file_name);
        if (!name) co_return std::unexpected(name.error());
        if (name->find('/') != std::string::npos) co_return fail(ErrorKind::releaseTrust, kReceiptName);
        const fs::path folder = staging_ / kReceiptFolderName;
        co_return co_await blocking([&]() -> Result<void> {
            if (create_folders(folder)) return fail(ErrorKind::installation, kReceiptFolder);
            const std::pair<std::string, const std::string*> files[] = {
                {"latest.json", &receipt.latest_document},
                {"latest.json.sig", &receipt.latest_signature},
                {*name, &receipt.manifest_document},
                {*name + ".sig", &receipt.manifest_signature},
            };
            for (const auto& [file, bytes] : files)
                if (!write_receipt_file(folder / file, *bytes))
                    return fail(ErrorKind::installation, kReceiptFile);
            return {};
        });
    }

    platform::Runtime& runtime_;
    InstallStore& store_;
    AppHandle& app_;
    const InstallTaskInputs& in_;
    const fs::path staging_;
};

}  // namespace

Result<StagedFileCheck> verify_staged_file(const fs::path& root, std::string_view relative,
                                           const PlannedClientFile& file) {
    // Whatever cannot be reached without a link, or is not a regular file, is not the planned file.
    auto differs = [](const std::error_code& error) {
        return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
               error == std::errc::too_many_symbolic_link_levels || error == std::errc::invalid_argument ||
               error == std::errc::no_such_device_or_address || error == std::errc::cross_device_link;
    };
    auto folder = platform::open_folder(root, /*follow_link=*/true);
    if (!folder) {
        if (differs(folder.error())) return StagedFileCheck::differs;
        return fail(ErrorKind::installation, kMetadataUnread);
    }
    auto fd = platform::open_regular_beneath(folder->get(), relative);
    if (!fd) {
        if (differs(fd.error())) return StagedFileCheck::differs;
        return fail(ErrorKind::installation, kNotVerified);
    }
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return fail(ErrorKind::installation, kMetadataUnread);
    if (static_cast<std::uint64_t>(info.st_size) != file.size) return StagedFileCheck::differs;
    auto digest = hash_open_file(fd->get());
    if (!digest) return fail(ErrorKind::installation, kNotVerified);
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const bool same = std::equal(digest->begin(), digest->end(), file.sha256.begin(), file.sha256.end(),
                                 [&](char a, char b) { return fold(a) == fold(b); });
    return same ? StagedFileCheck::matches : StagedFileCheck::differs;
}

Result<StagedFileCheck> verify_staged_file(const fs::path& path, const PlannedClientFile& file) {
    return verify_staged_file(path.parent_path(), path.filename().string(), file);
}

Result<fs::path> join_staging_path(const fs::path& root, std::string_view manifest_path) {
    auto normalized = normalize_manifest_path(manifest_path);
    if (!normalized) return std::unexpected(normalized.error());
    fs::path joined = root / *normalized;
    auto inside = joined.lexically_normal();
    auto base = root.lexically_normal();
    auto [root_end, ignored] = std::mismatch(base.begin(), base.end(), inside.begin(), inside.end());
    if (root_end != base.end() && !root_end->empty()) return fail(ErrorKind::invalidManifest, kEscaped);
    return joined;
}

asio::awaitable<void> run_install_task(platform::Runtime& runtime, std::shared_ptr<InstallStore> store,
                                       AppHandle& app, InstallTaskInputs inputs) {
    Result<void> outcome;
    try {
        outcome = co_await InstallRun(runtime, *store, app, inputs).run();
    } catch (...) {
        outcome = fail(ErrorKind::installation, kInterrupted);
    }
    if (outcome) co_return;
    if (store->snapshot().operation_id == inputs.operation_id) mark_install_failed(*store, app, outcome.error().message);
}

}  // namespace torvane
