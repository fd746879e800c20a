#include "install/install_task.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <vector>

#include "core/install_layout.hpp"
#include "install/activation.hpp"
#include "install/file_operations.hpp"
#include "install/folder_spread.hpp"
#include "install/install_root_lock.hpp"
#include "install/source_choice.hpp"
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

// `verify_staged_file`, and what the file system told of the file as it was opened, put in `facts`
// when given and the file was opened.
Result<StagedFileCheck> check_staged_file(int root, std::string_view relative, const PlannedClientFile& file,
                                          std::optional<FileFacts>* facts) {
    auto candidate = open_candidate(root, relative, file, Unreadable::fails);
    if (!candidate) return std::unexpected(candidate.error());
    if (!*candidate) return StagedFileCheck::differs;
    if (facts) *facts = facts_of((*candidate)->status);
    auto same = candidate_matches((*candidate)->fd.get(), file);
    if (!same) return std::unexpected(same.error());
    return *same ? StagedFileCheck::matches : StagedFileCheck::differs;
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
        // Held until the clean-up is done.
        auto locked = lock_install_root_for_installation(in_.install_root);
        if (!locked) co_return std::unexpected(locked.error());
        std::optional<platform::FolderLock> lock(std::move(*locked));

        std::shared_ptr<void> downloads_hold;
        if (in_.hold_downloads) {
            auto held = co_await blocking(in_.hold_downloads);
            if (!held) co_return std::unexpected(held.error());
            downloads_hold = std::move(*held);
        }
        auto folders = co_await blocking([&] { return open_source_folders(); });
        if (!folders) co_return std::unexpected(folders.error());
        sources_ = co_await choose_sources(*folders);
        co_await blocking([&] { return remove_unused_leftovers(), true; });
        const auto free = platform::available_bytes(versions);
        if (!free) co_return fail(ErrorKind::disk, kSpaceUnknown);
        if (*free < bytes_to_write()) co_return fail(ErrorKind::diskFull, kNoSpace);

        if (exists_following_links(staging_)) {
            const bool removed = co_await blocking([&] { return remove_install_tree(staging_); });
            if (!removed) co_return fail(ErrorKind::installation, kOldStagingStays);
        }
        if (co_await blocking([&] { return create_folders(staging_); }))
            co_return fail(ErrorKind::installation, kStagingNotCreated);

        // Staged folder by folder side by side: the lanes' new names then go to different folders.
        const std::vector<std::size_t> staging_order = spread_over_folders(in_.files);
        auto built = co_await each_file([&](std::size_t n) { return stage_file(*folders, n); }, staging_order);
        // Every staged file has its own name now: the downloads may go.
        downloads_hold.reset();
        if (!built) {
            co_await blocking([&] { return remove_install_tree(staging_), true; });
            co_return built;
        }
        mark_install_verifying(store_, app_);
        co_await blocking([] { return install_verification_starting(), true; });
        if (auto verified = co_await verify(*folders); !verified) co_return verified;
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
        // With the install root's lock still held, what is left is from earlier tries.
        co_await blocking([&] { return remove_installation_leftovers(in_.install_root), true; });
        co_await after_activation(true);
        // The record gets the verified files once the downloads' names are gone, which moved the
        // linked files' change times (see the record's header), before anyone is told the version
        // is there.
        if (in_.digest_record)
            co_await blocking([&] {
                const platform::Lanes lanes{&runtime_.blocking_pool(), platform::file_pass_lanes()};
                return record_installed_folder(*in_.digest_record, staging_.parent_path() / in_.version, in_.files,
                                               verified_facts_, verified_moment_, lanes),
                       true;
            });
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

    // The folders the files' sources may come from. A kept staging or backup folder of an earlier
    // try of this version is the launcher's own (the install root's lock is held, so no other
    // installation is under way): its good copies are taken by a second name instead of being made
    // again, so a try that had room has room again. One the launcher cannot read is passed over.
    Result<SourceFolders> open_source_folders() {
        SourceFolders folders;
        if (in_.local_version_dir) {
            auto installed = open_candidate_folder(*in_.local_version_dir);
            if (!installed) return std::unexpected(installed.error());
            folders.installed = std::move(*installed);
        }
        if (auto downloads = open_candidate_folder(in_.download_folder); downloads && *downloads)
            folders.downloads = std::move(*downloads);
        auto versions = platform::open_folder(staging_.parent_path(), /*follow_link=*/true);
        if (!versions) return folders;
        if (auto info = platform::file_status(versions->get())) folders.staging_device = info->device;
        auto names = platform::list_folder(versions->get());
        if (!names) return folders;
        std::sort(names->begin(), names->end());
        for (const std::string& name : *names) {
            if (name == staging_.filename().string() || leftover_folder_version(name) != std::string_view(in_.version))
                continue;
            if (auto leftover = platform::open_folder_beneath(versions->get(), name)) {
                folders.leftovers.push_back(std::move(*leftover));
                leftover_names_.push_back(name);
            }
        }
        return folders;
    }

    // Each file's source, chosen on several lanes. A file's error stays with it, to fail that
    // file's staging after the space check, in list order.
    asio::awaitable<std::vector<Result<FileSource>>> choose_sources(const SourceFolders& folders) {
        std::vector<Result<FileSource>> sources(in_.files.size(), FileSource{});
        std::vector<bool> first_of_digest(in_.files.size());
        {
            std::set<std::string_view> digests;
            for (std::size_t n = 0; n < in_.files.size(); ++n)
                first_of_digest[n] = digests.insert(in_.files[n].sha256).second;
        }
        (void)co_await in_lanes([&](std::size_t n) -> Result<void> {
            auto relative = normalize_manifest_path(in_.files[n].path);
            if (!relative) sources[n] = std::unexpected(relative.error());
            else sources[n] = choose_file_source(folders, *relative, in_.files[n], first_of_digest[n]);
            return {};
        });
        co_return sources;
    }

    // A staging folder an earlier try kept that holds no file's source holds nothing this try
    // needs: it goes before the space is counted. Backup folders stay, for the repair of an
    // interrupted activation.
    void remove_unused_leftovers() const {
        std::vector<bool> used(leftover_names_.size());
        for (const auto& source : sources_) {
            if (!source) continue;
            if (source->kind == FileSource::Kind::leftover) used[source->leftover] = true;
            for (const std::size_t r : source->holders) used[r] = true;
        }
        for (std::size_t r = 0; r < leftover_names_.size(); ++r)
            if (!used[r] && leftover_names_[r].starts_with(install_layout::kStagingPrefix))
                remove_install_tree(staging_.parent_path() / leftover_names_[r]);
    }

    // The bytes the staging folder needs: the release's size less what is linked. The receipt is
    // not counted: when it does not fit, its own write fails and keeps the staging folder, which
    // the next try takes up again.
    std::uint64_t bytes_to_write() const {
        std::uint64_t linked = 0;
        for (std::size_t n = 0; n < sources_.size(); ++n)
            if (sources_[n] && sources_[n]->linked) linked += in_.files[n].size;
        return in_.total_size > linked ? in_.total_size - linked : 0;
    }

    // Stages file `n` from its chosen source: under a second name where that was planned and the
    // source is still the file it was, else a clone, the kernel's copy or a byte copy of it. The
    // staged copy is not read here: the staging folder's full check reads every file once.
    Result<void> stage_file(const SourceFolders& folders, std::size_t n) {
        const PlannedClientFile& file = in_.files[n];
        if (!sources_[n]) return std::unexpected(sources_[n].error());
        const FileSource& source = *sources_[n];
        auto relative = normalize_manifest_path(file.path);
        if (!relative) return std::unexpected(relative.error());
        auto target = join_staging_path(staging_, file.path);
        if (!target) return std::unexpected(target.error());
        const mode_t mode = file.path == in_.executable ? 0755 : 0644;

        const bool from_download = source.kind == FileSource::Kind::download;
        const std::string name = from_download ? download_ready_name(file.sha256) : *relative;
        int base = -1;
        switch (source.kind) {
            case FileSource::Kind::leftover: base = folders.leftovers[source.leftover].get(); break;
            case FileSource::Kind::installed: base = folders.installed->get(); break;
            case FileSource::Kind::download: base = folders.downloads ? folders.downloads->get() : -1; break;
        }
        // A second name, where one was planned and the source's name is still the file chosen.
        if (source.linked && base >= 0) {
            if (!make_parent_folder(target->parent_path())) return fail(ErrorKind::installation, kStagingNotCreated);
            if (link_when_unchanged(base, name, source.status, *target, mode, source.names)) return {};
        }
        Result<std::optional<Candidate>> candidate = std::nullopt;
        if (base >= 0)
            candidate = open_candidate(base, name, file,
                                       source.kind == FileSource::Kind::leftover ? Unreadable::isAbsent : Unreadable::fails);
        if (!candidate) return std::unexpected(candidate.error());
        if (!*candidate && from_download) return missing_download(in_.download_folder / name);
        if (!*candidate) return fail(ErrorKind::installation, kDownloadMissing);

        if (!make_parent_folder(target->parent_path())) return fail(ErrorKind::installation, kStagingNotCreated);
        // Where the link could not be made after all (the file changed, or the file system has no
        // hard links), the source is copied the way a download is, unread.
        auto outcome = copy_download((*candidate)->fd.get(), *target, mode, file);
        if (!outcome) return std::unexpected(outcome.error());
        if (*outcome == CopyOutcome::differs) return fail(ErrorKind::installation, kDownloadMissing);
        return {};
    }

    // Creates a staged file's folder and its missing parents once, for every file of the folder.
    bool make_parent_folder(const fs::path& folder) {
        std::lock_guard lock(made_folders_mutex_);
        if (made_folders_.contains(folder.native())) return true;
        if (create_folders(folder)) return false;
        made_folders_.insert(folder.native());
        return true;
    }

    // Why a download is not there to be staged from: a link in its place, or nothing of the
    // planned size.
    static Result<void> missing_download(const fs::path& download) {
        auto found = platform::path_status(download, /*follow_last_link=*/false);
        if (!found && found.error() != std::errc::no_such_file_or_directory && found.error() != std::errc::not_a_directory)
            return fail(ErrorKind::installation, kSourceNotInspected);
        if (found && found->is_link()) return fail(ErrorKind::installation, kSourceIsLink);
        return fail(ErrorKind::installation, kDownloadMissing);
    }

    // Why the staged copy of an installed copy that was staged unread does not verify: the installed
    // copy, read now, still is the planned file (the staged copy changed after it was made), or it is
    // not, and the file's source is the download that is not there.
    Result<void> unread_installed_copy_fault(const SourceFolders& folders, std::string_view relative,
                                             const PlannedClientFile& file) const {
        auto installed = open_candidate(folders.installed->get(), relative, file, Unreadable::fails);
        if (!installed) return std::unexpected(installed.error());
        if (*installed) {
            auto good = candidate_matches((*installed)->fd.get(), file);
            if (!good) return std::unexpected(good.error());
            if (*good) return fail(ErrorKind::checksum, kStagingDiffers);
        }
        return missing_download(in_.download_folder / download_ready_name(file.sha256));
    }

    // The failures of a file's source, which remove the staging folder wherever they are found.
    static bool is_source_fault(std::string_view message) {
        return message == kDownloadMissing || message == kSourceIsLink || message == kSourceNotInspected;
    }

    asio::awaitable<Result<void>> verify(const SourceFolders& folders) {
        // Every staged file's last change is stamped before this moment, so the entries the
        // verification leaves vouch for the files at once.
        verified_moment_ = digest_moment_after_changes();
        std::mutex failed_mutex;
        std::vector<std::string> failed;
        verified_facts_.assign(in_.files.size(), std::nullopt);
        // Opened once for every file, the way `verify_staged_file` opens the folder it is given.
        const auto staging = co_await blocking([&] { return open_candidate_folder(staging_); });
        auto verified = co_await each_file([&](std::size_t n) -> Result<void> {
            const PlannedClientFile& file = in_.files[n];
            if (auto target = join_staging_path(staging_, file.path); !target) return std::unexpected(target.error());
            auto relative = normalize_manifest_path(file.path);
            if (!relative) return std::unexpected(relative.error());
            auto staged = staging && *staging ? check_staged_file((*staging)->get(), *relative, file, &verified_facts_[n])
                                              : verify_staged_file(staging_, *relative, file);
            if (!staged || *staged != StagedFileCheck::matches) {
                std::lock_guard lock(failed_mutex);
                failed.push_back(file.path);
            }
            if (!staged) return std::unexpected(staged.error());
            if (*staged == StagedFileCheck::matches) return {};
            if (!sources_[n]) return fail(ErrorKind::checksum, kStagingDiffers);
            // A download was staged unread: its bytes are first read here, and they are its own fault.
            if (sources_[n]->kind == FileSource::Kind::download) return fail(ErrorKind::installation, kDownloadMissing);
            if (sources_[n]->unread) return unread_installed_copy_fault(folders, *relative, file);
            return fail(ErrorKind::checksum, kStagingDiffers);
        });
        if (in_.digest_record && !verified)
            co_await blocking([&] {
                return forget_failed_digests(*in_.digest_record, staging_.parent_path() / in_.version, failed), true;
            });
        if (!verified && (verified.error().kind == ErrorKind::checksum || is_source_fault(verified.error().message)))
            co_await blocking([&] { return remove_install_tree(staging_), true; });
        co_return verified;
    }

    // Runs `work` for every file (given by its place in the list) on several lanes of the blocking
    // pool, so hashing and copying use more than one processor; the files are handed out in
    // `order` where one is given, else in list order. Progress counts the files done in the order
    // they were handed out, so it moves on as the lanes do, and the answer is the first failure in
    // list order, with the count of the files before it, exactly as one file after another would
    // end. The lanes are threads of the pool inside one blocking job, so the task's coroutine is
    // resumed once, on its own executor, whatever thread each file ends on.
    asio::awaitable<Result<void>> each_file(std::function<Result<void>(std::size_t)> work,
                                            std::span<const std::size_t> order = {}) {
        const std::size_t files = in_.files.size();
        std::vector<std::size_t> handed(files);  // each file's place in the hand-out order
        for (std::size_t place = 0; place < files; ++place) handed[order.empty() ? place : order[place]] = place;
        std::mutex mutex;
        std::vector<bool> done(files);  // by place in the hand-out order
        std::size_t reported = 0;
        std::size_t first_failed = files;
        auto result = co_await in_lanes(
            [&](std::size_t n) -> Result<void> {
                auto outcome = work(n);
                std::lock_guard lock(mutex);
                if (!outcome) {
                    first_failed = std::min(first_failed, n);
                    return outcome;
                }
                done[handed[n]] = true;
                while (reported < files && done[reported]) record_install_progress(store_, app_, ++reported);
                return outcome;
            },
            order);
        // At a failure the count is that of the files before the failed one, which are all done.
        if (!result && reported != first_failed) record_install_progress(store_, app_, first_failed);
        co_return result;
    }

    // The same without progress.
    asio::awaitable<Result<void>> in_lanes(std::function<Result<void>(std::size_t)> work,
                                           std::span<const std::size_t> order = {}) {
        co_return co_await blocking([&] {
            const platform::Lanes lanes{&runtime_.blocking_pool(), platform::file_pass_lanes()};
            return platform::run_in_lanes(lanes, in_.files.size(), work, order);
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
    std::vector<std::string> leftover_names_;  // of SourceFolders::leftovers, in their order
    std::vector<Result<FileSource>> sources_;  // each file's, in list order
    // Each file's facts as the full check opened it, and the moment the check began, for the record.
    std::vector<std::optional<FileFacts>> verified_facts_;
    std::uint64_t verified_moment_ = 0;
    std::mutex made_folders_mutex_;
    std::set<std::string> made_folders_;  // the staged files' folders made so far
};

}  // namespace

Result<StagedFileCheck> verify_staged_file(const fs::path& root, std::string_view relative,
                                           const PlannedClientFile& file) {
    auto folder = open_candidate_folder(root);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return StagedFileCheck::differs;
    return verify_staged_file((*folder)->get(), relative, file);
}

Result<StagedFileCheck> verify_staged_file(int root, std::string_view relative, const PlannedClientFile& file) {
    return check_staged_file(root, relative, file, nullptr);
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

asio::awaitable<Result<void>> run_install_task(platform::Runtime& runtime, std::shared_ptr<InstallStore> store,
                                               AppHandle& app, InstallTaskInputs inputs) {
    Result<void> outcome;
    try {
        outcome = co_await InstallRun(runtime, *store, app, inputs).run();
    } catch (...) {
        outcome = fail(ErrorKind::installation, kInterrupted);
    }
    if (outcome) co_return outcome;
    if (store->snapshot().operation_id == inputs.operation_id) mark_install_failed(*store, app, outcome.error().message);
    co_return outcome;
}

}  // namespace torvane
