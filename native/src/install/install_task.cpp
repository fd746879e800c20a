#include "install/install_task.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "core/install_layout.hpp"
#include "install/activation.hpp"
#include "install/file_operations.hpp"
#include "install/install_root_lock.hpp"
#include "install/staged_copy.hpp"
#include "install/version_folders.hpp"
#include "patch/download_item.hpp"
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

        std::optional<platform::FolderLock> downloads_hold;
        if (in_.hold_downloads) {
            auto held = co_await blocking(in_.hold_downloads);
            if (!held) co_return std::unexpected(held.error());
            downloads_hold = std::move(*held);
        }
        auto roots = co_await blocking([&] { return reuse_roots(); });
        if (!roots) co_return std::unexpected(roots.error());
        const std::vector<LinkPlan> links = co_await plan_links(*roots);
        const auto free = platform::available_bytes(versions);
        if (!free) co_return fail(ErrorKind::disk, kSpaceUnknown);
        if (*free < bytes_to_write(links)) co_return fail(ErrorKind::diskFull, kNoSpace);

        if (exists_following_links(staging_)) {
            const bool removed = co_await blocking([&] { return remove_install_tree(staging_); });
            if (!removed) co_return fail(ErrorKind::installation, kOldStagingStays);
        }
        if (co_await blocking([&] { return create_folders(staging_); }))
            co_return fail(ErrorKind::installation, kStagingNotCreated);

        auto built = co_await each_file([&](std::size_t n) { return stage_file(*roots, links[n], in_.files[n]); });
        // Every staged file has its own name now: the downloads may go.
        downloads_hold.reset();
        if (!built) {
            co_await blocking([&] { return remove_install_tree(staging_), true; });
            co_return built;
        }
        mark_install_verifying(store_, app_);
        co_await blocking([] { return install_verification_starting(), true; });
        if (auto verified = co_await verify(); !verified) co_return verified;
        if (in_.receipt)
            if (auto receipt = co_await write_receipt(*in_.receipt); !receipt) co_return receipt;
        if (auto flushed = co_await blocking([&] { return flush_staging(staging_); }); !flushed) co_return flushed;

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

    // Where a file's staged copy will come from without a byte written: the verified download, or
    // the good copy in the leftover `root`, each given a second name; `none` when it is copied.
    // `names` is how many names the file has now, each one the launcher's own.
    struct LinkPlan {
        enum class Source : std::uint8_t { none, download, leftover } source = Source::none;
        std::size_t root = 0;
        std::uint64_t names = 1;
    };

    // The bytes the staging folder needs: the release's size less what is linked, and the receipt.
    std::uint64_t bytes_to_write(const std::vector<LinkPlan>& links) const {
        std::uint64_t linked = 0;
        for (std::size_t n = 0; n < links.size(); ++n)
            if (links[n].source != LinkPlan::Source::none) linked += in_.files[n].size;
        std::uint64_t bytes = in_.total_size > linked ? in_.total_size - linked : 0;
        if (!in_.receipt) return bytes;
        const std::uint64_t receipt = in_.receipt->latest_document.size() + in_.receipt->latest_signature.size() +
                                      in_.receipt->manifest_document.size() + in_.receipt->manifest_signature.size();
        return bytes > UINT64_MAX - receipt ? UINT64_MAX : bytes + receipt;
    }

    // Which files will be linked, decided before the space check so that it counts only what is
    // really linked. A ".ready" download is linked when it is on the staging folder's file system
    // and `may_link` accepts it: its only names are its own and those that interrupted
    // installations of this version gave it in their staging folders (a stop after the link and
    // before the activation leaves it so), each found as the same file at the file's path in that
    // leftover. Only the first file of a digest takes the download: two installed names for one
    // file, with one mode for both, would not be two files. Without such a download, a leftover's
    // copy is linked when `may_link` accepts it with one name and its bytes hash to the planned
    // digest: hashed here, once, and not again while staging.
    asio::awaitable<std::vector<LinkPlan>> plan_links(const std::vector<ReuseRoot>& roots) {
        std::vector<LinkPlan> links(in_.files.size());
        auto downloads = open_candidate_folder(in_.download_folder);
        auto versions = platform::open_folder(staging_.parent_path(), /*follow_link=*/true);
        if (!versions) co_return links;
        const auto staging_device = platform::file_status(versions->get());
        if (!staging_device) co_return links;
        std::vector<bool> first_of_digest(in_.files.size());
        {
            std::set<std::string_view> digests;
            for (std::size_t n = 0; n < in_.files.size(); ++n)
                first_of_digest[n] = digests.insert(in_.files[n].sha256).second;
        }
        const int download_folder = downloads && *downloads ? (*downloads)->get() : -1;
        (void)co_await in_lanes([&](std::size_t n) -> Result<void> {
            const PlannedClientFile& file = in_.files[n];
            auto relative = normalize_manifest_path(file.path);
            if (!relative) return {};
            if (download_folder >= 0 && first_of_digest[n]) {
                if (auto names = download_names(download_folder, roots, *relative, file, staging_device->device)) {
                    links[n] = {LinkPlan::Source::download, 0, *names};
                    return {};
                }
            }
            for (std::size_t r = 0; r < roots.size(); ++r) {
                if (!roots[r].leftover) continue;
                auto candidate = open_candidate(roots[r].folder.get(), *relative, file, roots[r].unreadable);
                if (!candidate || !*candidate) continue;
                auto info = platform::file_status((*candidate)->get());
                if (!info || !may_link(*info, 1)) continue;
                auto same = candidate_matches((*candidate)->get(), file);
                if (!same || !*same) continue;
                links[n] = {LinkPlan::Source::leftover, r, 1};
                return {};
            }
            return {};
        });
        co_return links;
    }

    // How many names the file's ".ready" has when `may_link` accepts it with its own name and the
    // leftovers' names for it, on the device `device`; nothing when it is not to be linked.
    std::optional<std::uint64_t> download_names(int download_folder, const std::vector<ReuseRoot>& roots,
                                          const std::string& relative, const PlannedClientFile& file,
                                          std::uint64_t device) const {
        auto ready = open_candidate(download_folder, download_ready_name(file.sha256), file, Unreadable::isAbsent);
        if (!ready || !*ready) return std::nullopt;
        const auto info = platform::file_status((*ready)->get());
        if (!info || info->device != device) return std::nullopt;
        std::uint64_t names = 1;
        for (const ReuseRoot& root : roots) {
            if (!root.leftover) continue;
            auto other = open_candidate(root.folder.get(), relative, file, root.unreadable);
            if (!other || !*other) continue;
            const auto found = platform::file_status((**other).get());
            if (found && found->same_file(*info)) ++names;
        }
        if (!may_link(*info, names)) return std::nullopt;
        return names;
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

    // Stages one file: by the link planned for it, else from the first good copy in the reuse
    // folders, else from its verified download. A linked download or leftover is not read here: the
    // staging folder's full check reads it once. A copy of a reuse folder's file is a clone where the
    // file system can, checked by reading the clone, else checked while it is copied, so its bytes
    // are read once. Only when a download of the file is waiting too, or the file is in a leftover,
    // is a copy hashed before it is copied: such a file has most likely changed, and copying it
    // first would be wasted writing. The download is cloned, else copied by the kernel.
    Result<void> stage_file(const std::vector<ReuseRoot>& roots, const LinkPlan& link, const PlannedClientFile& file) {
        auto relative = normalize_manifest_path(file.path);
        if (!relative) return std::unexpected(relative.error());
        auto target = join_staging_path(staging_, file.path);
        if (!target) return std::unexpected(target.error());
        const mode_t mode = file.path == in_.executable ? 0755 : 0644;
        const std::string download_name = download_ready_name(file.sha256);
        const fs::path download = in_.download_folder / download_name;
        platform::FileStatus own{};
        if (auto found = platform::path_status(download, /*follow_last_link=*/false)) own = *found;
        const bool downloaded = own.is_regular();

        bool parent_made = false;
        auto make_parent = [&]() -> Result<void> {
            if (!parent_made && create_folders(target->parent_path()))
                return fail(ErrorKind::installation, kStagingNotCreated);
            parent_made = true;
            return {};
        };
        // Where the link cannot be made after all (the file changed, or the file system has no
        // hard links), the file is copied below as any other.
        if (link.source != LinkPlan::Source::none) {
            if (auto made = make_parent(); !made) return made;
            const bool from_download = link.source == LinkPlan::Source::download;
            auto folder = from_download ? open_candidate_folder(in_.download_folder)
                                        : Result<std::optional<platform::UniqueFd>>(std::nullopt);
            const int base = from_download ? (folder && *folder ? (*folder)->get() : -1) : roots[link.root].folder.get();
            const std::string name = from_download ? download_name : *relative;
            if (base >= 0) {
                auto candidate = open_candidate(base, name, file, Unreadable::isAbsent);
                if (candidate && *candidate &&
                    link_when_unchanged(base, name, (*candidate)->get(), *target, mode, link.names))
                    return {};
            }
        }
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
            if (auto made = make_parent(); !made) return made;
            auto outcome = copy_when_it_matches((*candidate)->get(), *target, mode, file);
            if (!outcome) return std::unexpected(outcome.error());
            if (*outcome == CopyOutcome::copied) return {};
        }

        auto source = open_candidate(in_.download_folder, download_name, file);
        if (!source) return std::unexpected(source.error());
        if (!*source) {
            auto again = platform::path_status(download, /*follow_last_link=*/false);
            if (!again && again.error() != std::errc::no_such_file_or_directory &&
                again.error() != std::errc::not_a_directory)
                return fail(ErrorKind::installation, kSourceNotInspected);
            if (again) own = *again;
            if (own.is_link()) return fail(ErrorKind::installation, kSourceIsLink);
            return fail(ErrorKind::installation, kDownloadMissing);
        }
        if (auto made = make_parent(); !made) return made;
        auto outcome = copy_download((*source)->get(), *target, mode, file);
        if (!outcome) return std::unexpected(outcome.error());
        if (*outcome == CopyOutcome::differs) return fail(ErrorKind::installation, kDownloadMissing);
        return {};
    }

    asio::awaitable<Result<void>> verify() {
        const std::uint64_t moment = digest_moment();
        std::mutex failed_mutex;
        std::vector<std::string> failed;
        auto verified = co_await each_file([&](std::size_t n) -> Result<void> {
            const PlannedClientFile& file = in_.files[n];
            if (auto target = join_staging_path(staging_, file.path); !target) return std::unexpected(target.error());
            auto relative = normalize_manifest_path(file.path);
            if (!relative) return std::unexpected(relative.error());
            auto staged = verify_staged_file(staging_, *relative, file);
            if (!staged || *staged != StagedFileCheck::matches) {
                std::lock_guard lock(failed_mutex);
                failed.push_back(file.path);
            }
            if (!staged) return std::unexpected(staged.error());
            if (*staged != StagedFileCheck::matches) return fail(ErrorKind::checksum, kStagingDiffers);
            return {};
        });
        if (in_.digest_record)
            co_await blocking([&] {
                return record_verified_folder(*in_.digest_record, staging_.parent_path() / in_.version, staging_,
                                              in_.files, moment, failed, static_cast<bool>(verified)),
                       true;
            });
        if (!verified && verified.error().kind == ErrorKind::checksum)
            co_await blocking([&] { return remove_install_tree(staging_), true; });
        co_return verified;
    }

    // Runs `work` for every file (given by its place in the list) on several lanes of the blocking
    // pool, so hashing and copying use more than one processor. Progress is reported in list order
    // and the answer is the first failure in list order, exactly as one file after another would
    // give them. The lanes are threads of the pool inside one blocking job, so the task's coroutine
    // is resumed once, on its own executor, whatever thread each file ends on.
    asio::awaitable<Result<void>> each_file(std::function<Result<void>(std::size_t)> work) {
        const std::size_t files = in_.files.size();
        std::mutex mutex;
        std::vector<bool> done(files);
        std::size_t reported = 0;
        co_return co_await in_lanes([&](std::size_t n) -> Result<void> {
            auto result = work(n);
            if (!result) return result;
            std::lock_guard lock(mutex);
            done[n] = true;
            while (reported < files && done[reported]) record_install_progress(store_, app_, ++reported);
            return {};
        });
    }

    // The same without progress.
    asio::awaitable<Result<void>> in_lanes(std::function<Result<void>(std::size_t)> work) {
        co_return co_await blocking([&] {
            const platform::Lanes lanes{&runtime_.blocking_pool(), platform::file_pass_lanes()};
            return platform::run_in_lanes(lanes, in_.files.size(), work);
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
