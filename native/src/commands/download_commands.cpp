#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "commands/context.hpp"
#include "commands/launcher_commands.hpp"
#include "commands/left_downloads.hpp"
#include "download/download_folder.hpp"
#include "download/download_task.hpp"
#include "download/preflight.hpp"
#include "patch/local_content.hpp"
#include "planning/prepared_release.hpp"
#include "platform/lanes.hpp"
#include "platform/uuid.hpp"
#include "settings/settings.hpp"

namespace torvane {

namespace {

CommandReply signal(LauncherContext& context, DownloadControlValue value) {
    auto record = signal_download_operation(*context.stores.downloads, context.app, value);
    if (!record) return std::unexpected(record.error());
    return serialize_download_snapshot(*record);
}

CommandOutcome pause_download(LauncherContext& context, const CommandArgs&) {
    return signal(context, DownloadControlValue::pause);
}

CommandOutcome cancel_download(LauncherContext& context, const CommandArgs&) {
    return signal(context, DownloadControlValue::cancel);
}

constexpr std::string_view kVerificationFailed = "Local content verification failed.";
constexpr std::string_view kPlanningInterrupted = "Download planning was interrupted.";

// One operation at a time: a start while one plans or downloads is refused, except that a start
// after a pause or cancel pressed during planning takes that planning over and answers its record;
// the planning then goes on as if the pause or cancel had not come.
asio::awaitable<CommandOutcome> start_download(LauncherContext& context, CommandArgs) {
    DownloadStore& store = *context.stores.downloads;
    // A download consults only its own record: it may start while the game runs or an installation works.
    auto begun = begin_download_operation(store, context.app, context.operation_gate, [] { return Result<void>{}; });
    if (!begun) co_return CommandReply(std::unexpected(begun.error()));
    const DownloadStart start = *begun;
    if (start.outcome == DownloadStart::Outcome::took_over) co_return CommandReply(serialize_download_snapshot(start.record));

    // Marks this planning failed with `sentence` (unless it was paused or cancelled meanwhile) and
    // answers the step's own error.
    auto failed = [&](std::string_view sentence, LauncherError error) {
        fail_download_planning(store, context.app, start.planning_id, sentence);
        return CommandReply(std::unexpected(std::move(error)));
    };

    platform::Runtime& runtime = context.runtime();
    auto prepared = co_await runtime.run_blocking([&] { return prepare_release_plan(context.config, context.trust_policy); });
    if (!prepared) co_return failed(kPlanningFailed, prepared.error());
    if (auto folder_name = check_version_folder_name(prepared->version); !folder_name)
        co_return failed(kPlanningFailed, folder_name.error());
    auto downloads = settings::downloads_directory(context.config.channel);
    if (!downloads) co_return failed(kPlanningFailed, downloads.error());
    const auto folder = *downloads / prepared->version;
    co_await runtime.run_blocking([&] { return remove_downloads_left_behind(context, prepared->install_root), true; });
    // Taken once the active version has been read: an installation whose record is here already had
    // its version active, or replaces the version this plan was made against, when this plan was made.
    const std::vector<std::string> earlier_records =
        co_await runtime.run_blocking([&] { return installed_download_records(folder); });

    Result<std::vector<DownloadItem>> items = fail(ErrorKind::installation, kPlanningInterrupted);
    try {
        items = co_await runtime.run_blocking(
            [&] {
                return verify_local_content(prepared->client_manifest, prepared->local_version_dir,
                                            {&runtime.blocking_pool(), platform::file_pass_lanes()});
            });
    } catch (...) {
        items = fail(ErrorKind::installation, kPlanningInterrupted);
    }
    if (!items) co_return failed(kVerificationFailed, items.error());

    auto total = total_download_size(*items);
    if (!total) co_return failed(kPlanningFailed, total.error());
    // The folder's file work runs on the blocking pool, so a slow disk holds up no other command.
    if (auto created = co_await runtime.run_blocking([&] { return create_download_folder(folder); }); !created)
        co_return failed(kFolderNotCreated, created.error());
    // Refused while another launcher downloads into the same folder. The task takes the folder's
    // lock for itself once it runs; until this process's own previous task has ended, that task
    // holds it, and the new one waits for it anyway. This process's own removal of installed
    // downloads is waited for; its own installation's hold is waited for by the task.
    if (store.task_turns.all_ended()) {
        auto other = co_await runtime.run_blocking([&] { return refuse_while_another_launcher_downloads(folder); });
        if (!other && other.error().kind == ErrorKind::operationActive)
            co_return failed(kOtherLauncherDownloading, other.error());
    }
    if (auto preflight = co_await runtime.run_blocking([&] { return run_download_preflight(folder, *total); }); !preflight)
        co_return failed(kPreflightFailed, preflight.error());
    auto limit = co_await runtime.run_blocking([&] { return settings::load_download_settings(context.config.channel); });
    if (!limit) co_return failed(kPlanningFailed, limit.error());

    DownloadTaskInputs task;
    task.store = context.stores.downloads;
    task.app = &context.app;
    task.operation_id = new_identifier();
    task.folder = folder;
    task.install_root = prepared->install_root;
    task.items = std::move(*items);
    task.control = std::make_shared<DownloadControl>(DownloadControlValue::run);
    task.base_address = prepared->base_address;
    task.bandwidth_limit_kbps = *limit;
    task.limits.ca_file = context.config.test_ca_file;
    task.earlier_records = earlier_records;
    const DownloadSnapshot published = publish_download_operation(
        store, context.app, start.planning_id,
        {task.operation_id, prepared->version, task.items.size(), *total, task.control, prepared->install_root.string()});

    // Only a published "downloading" record starts a task; the command does not wait for it.
    if (published.state == DownloadState::downloading && published.operation_id == task.operation_id)
        asio::co_spawn(runtime.io(), run_download_task(runtime, std::move(task)), asio::detached);
    else if (task.items.empty())
        // Nothing to fetch: the installed version is whole, and the downloads its installation left
        // for a later holder of the folder go now.
        co_await runtime.run_blocking([&] { return remove_installed_downloads(folder, prepared->install_root, [] {}), true; });
    co_return CommandReply(serialize_download_snapshot(published));
}

}  // namespace

void register_download_commands(CommandTable& table) {
    table.add({"start_download", "download.start.failed", {}, start_download});
    table.add({"pause_download", "download.pause.failed", pause_download, {}});
    table.add({"cancel_download", "download.cancel.failed", cancel_download, {}});
}

}  // namespace torvane
