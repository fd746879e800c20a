#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "commands/context.hpp"
#include "commands/launcher_commands.hpp"
#include "download/download_folder.hpp"
#include "download/download_task.hpp"
#include "download/preflight.hpp"
#include "patch/local_content.hpp"
#include "planning/prepared_release.hpp"
#include "platform/uuid.hpp"
#include "settings/settings.hpp"

namespace torvane {

namespace {

CommandReply signal(LauncherContext& context, DownloadControlValue value) {
    auto record = signal_download_operation(context.app, *context.stores.downloads, value);
    if (!record) return std::unexpected(record.error());
    return serialize_download_snapshot(*record);
}

CommandOutcome pause_download(LauncherContext& context, const json::Value&) {
    return signal(context, DownloadControlValue::pause);
}

CommandOutcome cancel_download(LauncherContext& context, const json::Value&) {
    return signal(context, DownloadControlValue::cancel);
}

constexpr std::string_view kAlreadyActive = "A download operation is already active.";
constexpr std::string_view kPlanning = "Building verified download plan.";
constexpr std::string_view kVerificationFailed = "Local content verification failed.";
constexpr std::string_view kPlanningInterrupted = "Download planning was interrupted.";
constexpr std::string_view kDownloading = "Downloading verified content.";
constexpr std::string_view kNothingToFetch = "All required content is already available.";
constexpr std::string_view kPausedRetained = "Download paused. Partial files were retained.";
constexpr std::string_view kCancelledRetained = "Download cancelled. Partial files were retained.";

// Step 1: refuses while an operation plans or downloads, else announces planning, in one hold of
// the lock so that of two starts exactly one proceeds.
std::optional<DownloadSnapshot> begin_planning(AppHandle& app, DownloadStore& store) {
    bool refused = false;
    const DownloadSnapshot record = store.update_and_send(app, [&](DownloadStoreState& s) {
        if (s.record.state == DownloadState::planning || s.record.state == DownloadState::downloading) {
            refused = true;
            return false;
        }
        s.record.state = DownloadState::planning;
        s.record.message = kPlanning;
        s.request_while_planning.reset();
        return true;
    });
    if (refused) return std::nullopt;
    return record;
}

// Step 9: the new operation replaces the record and the control cell. A pause or cancel that came
// while it was planning is kept: the operation is published in that state and its cell holds it.
DownloadSnapshot publish_operation(AppHandle& app, DownloadStore& store, const std::string& operation_id,
                                   const std::string& version, std::uint64_t files, std::uint64_t total,
                                   const std::shared_ptr<DownloadControl>& control) {
    return store.update_and_send(app, [&](DownloadStoreState& s) {
        s.control = control;
        DownloadSnapshot& r = s.record;
        r = DownloadSnapshot{};
        r.operation_id = operation_id;
        r.version = version;
        r.total_files = files;
        r.total_bytes = total;
        if (files == 0) {
            r.state = DownloadState::completed;
            r.message = kNothingToFetch;
        } else if (s.request_while_planning) {
            const bool pause = *s.request_while_planning == DownloadControlValue::pause;
            control->store(*s.request_while_planning);
            r.state = pause ? DownloadState::paused : DownloadState::cancelled;
            r.message = pause ? kPausedRetained : kCancelledRetained;
        } else {
            r.state = DownloadState::downloading;
            r.message = kDownloading;
        }
        s.request_while_planning.reset();
        return true;
    });
}

asio::awaitable<CommandOutcome> start_download(LauncherContext& context, json::Value) {
    DownloadStore& store = *context.stores.downloads;
    if (!begin_planning(context.app, store)) co_return CommandReply(fail(ErrorKind::state, kAlreadyActive));

    // Marks the operation failed with `sentence` (unless it was paused or cancelled meanwhile) and
    // answers the step's own error.
    auto failed = [&](std::string_view sentence, LauncherError error) {
        fail_download_operation(context.app, store, sentence);
        return CommandReply(std::unexpected(std::move(error)));
    };

    platform::Runtime& runtime = context.runtime();
    auto prepared = co_await runtime.run_blocking([&] { return prepare_release_plan(context.config, context.trust_policy); });
    if (!prepared) co_return failed(kPlanningFailed, prepared.error());
    if (auto folder_name = check_version_folder_name(prepared->version); !folder_name)
        co_return failed(kPlanningFailed, folder_name.error());

    Result<std::vector<DownloadItem>> items = fail(ErrorKind::installation, kPlanningInterrupted);
    try {
        items = co_await runtime.run_blocking(
            [&] { return verify_local_content(prepared->client_manifest, prepared->local_version_dir); });
    } catch (...) {
        items = fail(ErrorKind::installation, kPlanningInterrupted);
    }
    if (!items) co_return failed(kVerificationFailed, items.error());

    auto total = total_download_size(*items);
    if (!total) co_return failed(kPlanningFailed, total.error());
    auto downloads = settings::downloads_directory(context.config.channel);
    if (!downloads) co_return failed(kPlanningFailed, downloads.error());
    const auto folder = *downloads / prepared->version;
    if (auto created = create_download_folder(folder); !created) co_return failed(kFolderNotCreated, created.error());
    // Refused while another launcher downloads into the same folder. The task takes the folder's
    // lock for itself once it runs; until this process's own previous task has ended, that task
    // holds it, and the new one waits for it anyway.
    if (store.task_turns.all_ended())
        if (auto other = lock_download_folder(folder); !other && other.error().kind == ErrorKind::operationActive)
            co_return failed(kOtherLauncherDownloading, other.error());
    if (auto preflight = run_download_preflight(folder, *total); !preflight)
        co_return failed(kPreflightFailed, preflight.error());
    auto limit = settings::load_download_settings(context.config.channel);
    if (!limit) co_return failed(kPlanningFailed, limit.error());

    const std::string operation_id = new_identifier();
    auto control = std::make_shared<DownloadControl>(DownloadControlValue::run);
    const DownloadSnapshot published =
        publish_operation(context.app, store, operation_id, prepared->version, items->size(), *total, control);

    if (published.state == DownloadState::downloading) {
        DownloadTransferLimits limits;
        limits.ca_file = context.config.test_ca_file;
        // The command does not wait for the task; the task keeps its own references.
        asio::co_spawn(runtime.io(),
                       run_download_task(runtime, context.stores.downloads, context.app, operation_id, folder,
                                         std::move(*items), control, prepared->base_address, *limit, limits),
                       asio::detached);
    }
    co_return CommandReply(serialize_download_snapshot(published));
}

}  // namespace

void register_download_commands(CommandTable& table) {
    table.add({"start_download", "download.start.failed", {}, start_download});
    table.add({"pause_download", "download.pause.failed", pause_download, {}});
    table.add({"cancel_download", "download.cancel.failed", cancel_download, {}});
}

}  // namespace torvane
