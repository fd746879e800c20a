#include "install/install_task.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "core/install_layout.hpp"
#include "install/activation.hpp"
#include "install/file_operations.hpp"
#include "install/install_root_lock.hpp"
#include "install/staged_copy.hpp"
#include "install/version_folders.hpp"
#include "patch/manifest_paths.hpp"
#include "patch/patch_manifest.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/lanes.hpp"
#include "platform/unique_fd.hpp"
#include "release/release_receipts.hpp"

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
constexpr std::string_view kStagingDiffers = "The complete staged game version failed verification.";
constexpr std::string_view kEscaped = "Install path escaped the staging root.";
constexpr std::string_view kReceiptName = "Signed client receipt name is not one safe basename.";
constexpr std::string_view kReceiptFolder = "Release receipt directory could not be created.";
constexpr std::string_view kReceiptFile = "Signed release receipt could not be written.";
constexpr std::string_view kInterrupted = "Activation was interrupted.";

// A receipt file created or truncated and filled, each step reported; the staging folder's flush
// before activation makes it durable.
bool write_receipt_file(const fs::path& path, std::string_view bytes) {
    auto created = platform::create_file(path, 0644, platform::NewFile::replaceContent);
    if (!created) return false;
    platform::UniqueFd out = std::move(*created);
    install_file_operation_done();
    if (platform::write_all(out.get(), bytes)) return false;
    install_file_operation_done();
    return out.close();
}

// Creates the folder and its missing parents, reported as one step.
std::error_code create_folders(const fs::path& folder) {
    const std::error_code error = platform::create_directories(folder);
    if (!error) install_file_operation_done();
    return error;
}

// The work of one task, each file job on the blocking pool; the first error ends it.
class InstallRun {
public:
    InstallRun(platform::Runtime& runtime, InstallStore& store, AppHandle& app, const InstallTaskInputs& in)
        : runtime_(runtime), store_(store), app_(app), in_(in),
          staging_(in.install_root / kVersionsFolderName /
                   (std::string(install_layout::kStagingPrefix) + in.version + "-" + in.operation_id)) {}

    asio::awaitable<Result<void>> run() {
        if (auto safe = check_release_version_folder(in_.version); !safe) co_return safe;
        const fs::path versions = in_.install_root / kVersionsFolderName;
        if (co_await blocking([&] { return create_folders(versions); }))
            co_return fail(ErrorKind::installation, kVersionsNotCreated);
        // One installer per install root, across processes: the lock is held until the clean-up
        // is done, so no other launcher's staging folder is ever removed or built over.
        // A game of any launcher holds it too, so nothing is built or moved while one runs.
        auto locked = lock_install_root_for_installation(in_.install_root);
        if (!locked) co_return std::unexpected(locked.error());
        std::optional<platform::FolderLock> lock(std::move(*locked));

        auto roots = co_await blocking([&] { return reuse_roots(); });
        if (!roots) co_return std::unexpected(roots.error());
        const auto free = platform::available_bytes(versions);
        if (!free) co_return fail(ErrorKind::disk, kSpaceUnknown);
        if (*free < co_await blocking([&] { return bytes_to_write(*roots); })) co_return fail(ErrorKind::diskFull, kNoSpace);

        if (exists_following_links(staging_)) {
            const bool removed = co_await blocking([&] { return remove_install_tree(staging_); });
            if (!removed) co_return fail(ErrorKind::installation, kOldStagingStays);
        }
        if (co_await blocking([&] { return create_folders(staging_); }))
            co_return fail(ErrorKind::installation, kStagingNotCreated);

        if (auto built = co_await each_file([&](const PlannedClientFile& file) { return stage_file(*roots, file); });
            !built) {
            co_await blocking([&] { return remove_install_tree(staging_), true; });
            co_return built;
        }
        mark_install_verifying(store_, app_);
        co_await blocking([] { return install_verification_starting(), true; });
        if (auto verified = co_await verify(); !verified) co_return verified;
        if (in_.receipt)
            if (auto receipt = co_await write_receipt(*in_.receipt); !receipt) co_return receipt;
        if (!co_await blocking([&] { return flush_staging(staging_); }))
            co_return fail(ErrorKind::installation, kNotWritten);

        if (in_.before_activation) co_await blocking([&] { return in_.before_activation(staging_), true; });
        mark_install_activating(store_, app_);
        Result<void> activated = fail(ErrorKind::installation, kInterrupted);
        bool interrupted = false;
        try {
            activated = co_await runtime_.run_blocking(
                [&] { return activate_staged_version(in_.install_root, in_.version, staging_); });
        } catch (...) {
            interrupted = true;
        }
        if (interrupted) {
            co_await after_activation(false);
            co_return fail(ErrorKind::installation, kInterrupted);
        }
        if (!activated) {
            co_await after_activation(false);
            co_await blocking([&] { return remove_install_tree(staging_), true; });
            co_return activated;
        }
        // The install root's lock is still held, so no other installation runs: every staging and
        // backup folder and temporary marker left is from an earlier, interrupted run.
        co_await blocking([&] { return remove_installation_leftovers(in_.install_root), true; });
        co_await after_activation(true);
        // Let go before the record says completed, so a start sent on that record finds the root free.
        lock.reset();
        mark_install_completed(store_, app_);
        co_return Result<void>{};
    }

private:
    asio::awaitable<void> after_activation(bool activated) {
        if (in_.after_activation) co_await blocking([&] { return in_.after_activation(activated), true; });
    }

    template <class Work>
    asio::awaitable<std::invoke_result_t<Work>> blocking(Work work) {
        return runtime_.run_blocking(std::move(work));
    }

    // A folder that may hold good copies of the release's files, open. A leftover of an interrupted
    // installation is the launcher's own and goes once the version is active: its good copies get a
    // second name in the staging folder (a hard link) instead of being copied, so they need no room
    // of their own and stay in the leftover until it goes.
    struct ReuseRoot {
        platform::UniqueFd folder;
        Unreadable unreadable;
        bool leftover;
    };

    // The bytes the staging folder needs on top of what it links from leftovers: a file counts as
    // linked when a leftover holds a regular file of its planned size at its path.
    std::uint64_t bytes_to_write(const std::vector<ReuseRoot>& roots) const {
        std::uint64_t linked = 0;
        for (const PlannedClientFile& file : in_.files) {
            auto relative = normalize_manifest_path(file.path);
            if (!relative) continue;
            for (const ReuseRoot& root : roots) {
                if (!root.leftover) continue;
                auto candidate = open_candidate(root.folder.get(), *relative, file, root.unreadable);
                if (!candidate || !*candidate) continue;
                linked += file.size;
                break;
            }
        }
        return in_.total_size > linked ? in_.total_size - linked : 0;
    }

    // Folders that may hold good copies of the release's files: the installed version, then what
    // interrupted installations of this version left. A file is taken from one of them only when it
    // has the planned size and SHA-256. A leftover is opened without following a link or entering
    // another mount, and one the launcher cannot read is passed over.
    Result<std::vector<ReuseRoot>> reuse_roots() const {
        std::vector<ReuseRoot> roots;
        if (in_.local_version_dir) {
            auto installed = open_candidate_folder(*in_.local_version_dir);
            if (!installed) return std::unexpected(installed.error());
            if (*installed) roots.push_back({std::move(**installed), Unreadable::fails, false});
        }
        auto versions = platform::open_folder(staging_.parent_path(), /*follow_link=*/true);
        if (!versions) return roots;
        auto names = platform::list_folder(versions->get());
        if (!names) return roots;
        std::sort(names->begin(), names->end());
        for (const std::string& name : *names) {
            if (name == staging_.filename().string() || leftover_folder_version(name) != std::string_view(in_.version))
                continue;
            if (auto leftover = platform::open_folder_beneath(versions->get(), name))
                roots.push_back({std::move(*leftover), Unreadable::isAbsent, true});
        }
        return roots;
    }

    // Stages one file from the first good copy in the reuse folders, else from its verified
    // download. A copy is checked while it is copied, so its bytes are read once. Only when a
    // download of the file is waiting too is a copy hashed before it is copied: a file that had to
    // be downloaded has most likely changed, and copying it first would be wasted writing. A good
    // copy in a leftover is hashed and then linked.
    Result<void> stage_file(const std::vector<ReuseRoot>& roots, const PlannedClientFile& file) {
        auto relative = normalize_manifest_path(file.path);
        if (!relative) return std::unexpected(relative.error());
        auto target = join_staging_path(staging_, file.path);
        if (!target) return std::unexpected(target.error());
        const mode_t mode = file.path == in_.executable ? 0755 : 0644;
        const std::string download_name = file.sha256 + ".ready";
        const fs::path download = in_.download_folder / download_name;
        platform::FileStatus own{};
        if (auto found = platform::path_status(download, /*follow_last_link=*/false)) own = *found;
        const bool downloaded = S_ISREG(own.st_mode);

        bool parent_made = false;
        auto copy_from = [&](int source) -> Result<CopyOutcome> {
            if (!parent_made && create_folders(target->parent_path()))
                return fail(ErrorKind::installation, kStagingNotCreated);
            parent_made = true;
            const CopyOutcome outcome = copy_when_it_matches(source, *target, mode, file);
            if (outcome == CopyOutcome::failed) return fail(ErrorKind::installation, kNotWritten);
            return outcome;
        };
        // The path is normalised, so it stays inside any folder it is joined under, as under staging.
        for (const ReuseRoot& root : roots) {
            auto candidate = open_candidate(root.folder.get(), *relative, file, root.unreadable);
            if (!candidate) return std::unexpected(candidate.error());
            if (!*candidate) continue;
            if (root.leftover || downloaded) {
                auto same = candidate_matches((*candidate)->get(), file);
                if (!same) return std::unexpected(same.error());
                if (!*same) continue;
            }
            if (root.leftover) {
                if (!parent_made && create_folders(target->parent_path()))
                    return fail(ErrorKind::installation, kStagingNotCreated);
                parent_made = true;
                // Where the file system has no hard links the copy below is made instead.
                if (link_when_unchanged(root.folder.get(), *relative, (*candidate)->get(), *target, mode)) return {};
            }
            auto copied = copy_from((*candidate)->get());
            if (!copied) return std::unexpected(copied.error());
            if (*copied == CopyOutcome::copied) return {};
        }

        auto source = open_candidate(in_.download_folder, download_name, file);
        if (!source) return std::unexpected(source.error());
        if (!*source) {
            auto again = platform::path_status(download, /*follow_last_link=*/false);
            if (!again && again.error() != std::errc::no_such_file_or_directory &&
                again.error() != std::errc::not_a_directory)
                return fail(ErrorKind::installation, kSourceNotInspected);
            if (again) own = *again;
            if (S_ISLNK(own.st_mode)) return fail(ErrorKind::installation, kSourceIsLink);
            return fail(ErrorKind::installation, kDownloadMissing);
        }
        auto copied = copy_from((*source)->get());
        if (!copied) return std::unexpected(copied.error());
        if (*copied == CopyOutcome::differs) return fail(ErrorKind::installation, kDownloadMissing);
        return {};
    }

    asio::awaitable<Result<void>> verify() {
        auto verified = co_await each_file([&](const PlannedClientFile& file) -> Result<void> {
            if (auto target = join_staging_path(staging_, file.path); !target) return std::unexpected(target.error());
            auto relative = normalize_manifest_path(file.path);
            if (!relative) return std::unexpected(relative.error());
            auto staged = verify_staged_file(staging_, *relative, file);
            if (!staged) return std::unexpected(staged.error());
            if (*staged != StagedFileCheck::matches) return fail(ErrorKind::checksum, kStagingDiffers);
            return {};
        });
        if (!verified && verified.error().kind == ErrorKind::checksum)
            co_await blocking([&] { return remove_install_tree(staging_), true; });
        co_return verified;
    }

    // Runs `work` for every file on several lanes of the blocking pool, so hashing and copying use
    // more than one processor. Progress is reported in list order and the answer is the first
    // failure in list order, exactly as one file after another would give them. The lanes are
    // threads of the pool inside one blocking job, so the task's coroutine is resumed once, on its
    // own executor, whatever thread each file ends on.
    asio::awaitable<Result<void>> each_file(std::function<Result<void>(const PlannedClientFile&)> work) {
        const std::size_t files = in_.files.size();
        co_return co_await blocking([&] {
            std::mutex mutex;
            std::vector<bool> done(files);
            std::size_t reported = 0;
            const platform::Lanes lanes{&runtime_.blocking_pool(), platform::kFilePassLanes};
            return platform::run_in_lanes(lanes, files, [&](std::size_t n) -> Result<void> {
                auto result = work(in_.files[n]);
                if (!result) return result;
                std::lock_guard lock(mutex);
                done[n] = true;
                while (reported < files && done[reported]) record_install_progress(store_, app_, ++reported);
                return {};
            });
        });
    }

    asio::awaitable<Result<void>> write_receipt(const SignedReleaseReceipt& receipt) {
        auto name = normalize_manifest_path(receipt.manifest_file_name);
        if (!name) co_return std::unexpected(name.error());
        if (name->find('/') != std::string::npos) co_return fail(ErrorKind::releaseTrust, kReceiptName);
        const fs::path folder = staging_ / install_layout::kReceiptFolderName;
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
    auto candidate = open_candidate(root, relative, file);
    if (!candidate) return std::unexpected(candidate.error());
    if (!*candidate) return StagedFileCheck::differs;
    auto same = candidate_matches((*candidate)->get(), file);
    if (!same) return std::unexpected(same.error());
    return *same ? StagedFileCheck::matches : StagedFileCheck::differs;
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
