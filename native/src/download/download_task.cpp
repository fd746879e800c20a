#include "download/download_task.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "download/download_files.hpp"
#include "download/download_folder.hpp"
#include "download/partial_metadata.hpp"
#include "download/progress.hpp"
#include "download/source_policy.hpp"
#include "http/http_client.hpp"
#include "platform/folder_lock.hpp"
#include "platform/lanes.hpp"

namespace torvane {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kClientCannotStart = "Download client could not start.";
constexpr std::string_view kResumeRejected = "Download source rejected the resume request.";
constexpr std::string_view kInvalidRange = "Download source returned an invalid resume range.";
constexpr std::string_view kStreamFailed = "Download stream failed.";
constexpr std::string_view kSizeOverflowed = "Download size overflowed.";
constexpr std::string_view kMoreThanDeclared = "Download source returned more data than declared.";
constexpr std::string_view kEndedEarly = "Download ended before the declared file size.";

constexpr std::chrono::milliseconds kBandwidthSleepSlice{50};

// Wakes one waiting coroutine, which may resume on another thread of the runtime. (A signature of
// the error code alone is ambiguous to this version of asio, hence the unused flag.)
using Wakeup = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

void wake(Wakeup& wakeup) { (void)wakeup.try_send(asio::error_code{}, true); }

// The options of every client of a task: no limit on a whole request or body, which the stall
// limit ends instead.
http::HttpClientOptions transfer_client_options(const DownloadTransferLimits& limits) {
    return http::client_options(0ms, limits.connect_timeout, limits.ca_file);
}

// Two items with one digest share their files, so one transfer at a time works on a digest: a
// transfer that finds its digest taken waits until the one before hands it over, and then finds the
// file ready.
class DigestTurns {
public:
    // Takes the digest, once the transfer that has it gives it up.
    asio::awaitable<void> take(const std::string& digest) {
        const auto executor = co_await asio::this_coro::executor;
        std::shared_ptr<Wakeup> turn;
        {
            std::lock_guard lock(mutex_);
            auto [taken, first] = waiting_.try_emplace(digest);
            if (first) co_return;
            turn = std::make_shared<Wakeup>(executor, 1);
            taken->second.push_back(turn);
        }
        co_await turn->async_receive(asio::use_awaitable);
    }

    // Hands the digest to the first transfer waiting for it, or frees it.
    void give_up(const std::string& digest) {
        std::shared_ptr<Wakeup> next;
        {
            std::lock_guard lock(mutex_);
            const auto taken = waiting_.find(digest);
            if (taken == waiting_.end()) return;
            if (taken->second.empty()) {
                waiting_.erase(taken);
                return;
            }
            next = std::move(taken->second.front());
            taken->second.pop_front();
        }
        wake(*next);
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::deque<std::shared_ptr<Wakeup>>> waiting_;  // each digest taken, its waiters in order
};

// What the transfers of one task share.
struct TaskContext {
    TaskContext(platform::Runtime& runtime, const DownloadTaskInputs& inputs, platform::FolderLock folder_lock,
                std::uint64_t total)
        : runtime(runtime), store(inputs.store), app(*inputs.app), operation_id(inputs.operation_id),
          folder_lock(std::move(folder_lock)), folder(this->folder_lock.folder()), items(inputs.items),
          control(inputs.control), base_address(inputs.base_address), limits(inputs.limits), progress(total),
          limiter(std::uint64_t{inputs.bandwidth_limit_kbps} * 1024) {}

    platform::Runtime& runtime;
    std::shared_ptr<DownloadStore> store;
    AppHandle& app;
    const std::string& operation_id;
    // The folder is this task's alone while it runs: another launcher's task waits for it or is
    // refused, so no two writers ever resume, rename or remove the same files.
    platform::FolderLock folder_lock;
    int folder;  // the locked folder's descriptor; every file of it is reached through this
    const std::vector<DownloadItem>& items;
    std::shared_ptr<DownloadControl> control;
    const std::string& base_address;
    const DownloadTransferLimits& limits;
    DownloadProgress progress;
    BandwidthLimiter limiter;

    // Set once a transfer has failed: the others stop where they stand and no item starts.
    std::atomic<bool> abandoned{false};
    std::mutex mutex;  // guards the two below; never held across an await or a transfer
    std::size_t next_item = 0;
    std::optional<LauncherError> first_error;
    DigestTurns digests;
};

// The control cell's word, and a stop for the transfers of a task that has already failed.
Result<void> checkpoint(const TaskContext& task) {
    if (auto control = check_download_control(*task.control); !control) return control;
    if (task.abandoned.load()) return fail(ErrorKind::cancelled, "Download abandoned.");
    return {};
}

std::optional<std::string> visible_header(const std::vector<http::HttpHeader>& headers, std::string_view name) {
    const auto value = http::find_first_header(headers, name);
    if (!value || !is_visible_header_value(*value)) return std::nullopt;
    return std::string(*value);
}

void report_bytes(TaskContext& task, const DownloadItem& item, std::uint64_t bytes) {
    record_download_progress(*task.store, task.app, task.progress, item.sha256, bytes, task.operation_id);
}

// One more file is in place: "currentFile" and the "Verified " sentence, whatever the state.
void finish_file(TaskContext& task) {
    mark_download_file_finished(*task.store, task.app, task.operation_id, task.progress.finished_files,
                                task.items.size());
}

Result<void> finalize(TaskContext& task, const DownloadItem& item, VerifiedFile verified) {
    if (auto finalized = finalize_downloaded_file(task.folder, item, std::move(verified)); !finalized) return finalized;
    report_bytes(task, item, item.size);
    return {};
}

// One GET of one source into the ".part": the state its callbacks share on the transfer's thread.
class Attempt {
public:
    Attempt(TaskContext& task, http::HttpClient& client, const DownloadItem& item)
        : task_(task), client_(client), item_(item) {}

    // Whether the whole file arrived with the item's digest (`verified`, in `written`) or another
    // (`differs`).
    Result<DownloadedFileCheck> run(const std::string& address, VerifiedFile& written) {
        if (auto stop = checkpoint(task_); !stop) return std::unexpected(stop.error());
        if (auto offset = part_resume_offset(task_.folder, item_); offset) offset_ = *offset;
        else return std::unexpected(offset.error());
        kept_metadata_ = offset_ != 0 ? read_resume_record(task_.folder, item_) : std::nullopt;
        const auto& metadata = kept_metadata_;

        http::HttpRequest request;
        request.url = address;
        if (offset_ != 0) {
            request.headers.push_back({"Range", "bytes=" + std::to_string(offset_) + "-"});
            if (metadata && metadata->etag) request.headers.push_back({"If-Range", *metadata->etag});
            else if (metadata && metadata->last_modified) request.headers.push_back({"If-Range", *metadata->last_modified});
        }
        http::HttpResponseRules rules;
        rules.answer_wanted = [this](std::uint16_t status, const auto& headers) { return accept(status, headers); };
        rules.sink = [this](std::string_view piece) { return take(piece); };
        rules.keep_going = [this] { return keep_going(); };
        last_activity_ = std::chrono::steady_clock::now();
        const http::HttpExchange exchange = client_.perform(request, rules);

        if (error_) return std::unexpected(*error_);
        if (exchange.end != http::TransferEnd::complete || !part_) {
            const bool answered = exchange.headers_received && part_;
            return fail(ErrorKind::network, answered ? kStreamFailed : kDownloadSourceUnavailable);
        }
        if (auto flushed = part_->flush(); !flushed) return std::unexpected(flushed.error());
        if (part_->length() != item_.size) return fail(ErrorKind::network, kEndedEarly);
        written = part_->file();
        if (auto closed = part_->close(); !closed) return std::unexpected(closed.error());
        return part_->has_digest(item_.sha256) ? DownloadedFileCheck::verified : DownloadedFileCheck::differs;
    }

private:
    bool refuse(ErrorKind kind, std::string_view message) { return refuse(launcher_error(kind, message)); }

    bool refuse(LauncherError error) {
        error_ = std::move(error);
        return false;
    }

    // The status and headers are in; nothing of the body is kept unless this accepts it.
    bool accept(std::uint16_t status, const std::vector<http::HttpHeader>& headers) {
        if (offset_ != 0) {
            if (status == 206) {
                const auto range = http::find_first_header(headers, "Content-Range");
                const std::string expected = "bytes " + std::to_string(offset_) + "-";
                if (!range || !is_visible_header_value(*range) || !range->starts_with(expected))
                    return refuse(ErrorKind::invalidResponse, kInvalidRange);
            } else if (status == 200) {
                offset_ = 0;  // the whole file comes again
            } else {
                // The source cannot serve the rest of this ".part" (416: it is already as long as
                // the file, yet wrong): without it, the next attempt starts from the beginning.
                if (status == 416) remove_part_file(task_.folder, item_);
                return refuse(ErrorKind::network, kResumeRejected);
            }
        } else if (!http::is_success_status(status)) {
            return refuse(ErrorKind::network, http::status_message("Download source", status));
        }
        // A record that already says what this answer says is left as it is: a retry on a full disk
        // then fails at the ".part", where the space ran out, not at a new copy of the record.
        const PartialMetadata answered{visible_header(headers, "ETag"), visible_header(headers, "Last-Modified")};
        if (answered != kept_metadata_) {
            if (auto written = write_resume_record(task_.folder, item_, answered); !written) return refuse(written.error());
        }
        auto part = PartFile::open(task_.folder, item_, offset_);
        if (!part) return refuse(part.error());
        part_.emplace(std::move(*part));
        report_bytes(task_, item_, part_->length());
        throttle_.emplace();
        return true;
    }

    // One piece of the body.
    bool take(std::string_view piece) {
        last_activity_ = std::chrono::steady_clock::now();
        if (auto stop = checkpoint(task_); !stop) return refuse(stop.error().kind, stop.error().message);
        std::uint64_t grown = 0;
        if (__builtin_add_overflow(part_->length(), piece.size(), &grown)) return refuse(ErrorKind::network, kSizeOverflowed);
        if (grown > item_.size) return refuse(ErrorKind::invalidResponse, kMoreThanDeclared);
        if (!piece.empty() && task_.limiter.rate() != 0) wait_for_slot(task_.limiter.reserve(piece.size()));
        if (auto stop = checkpoint(task_); !stop) return refuse(stop.error().kind, stop.error().message);
        if (auto appended = part_->append(piece); !appended) return refuse(appended.error());
        if (throttle_->should_report(part_->length(), item_.size)) report_bytes(task_, item_, part_->length());
        last_activity_ = std::chrono::steady_clock::now();
        return true;
    }

    // The piece's bandwidth slot, slept out on this transfer's own thread. A pause or cancel ends
    // the sleep early; the checkpoint after it then stops the transfer as it would have anyway. The
    // sleep is cut into short slices because the control cell is a plain atomic word that a
    // command sets without waking anyone, and a wait on it cannot carry a deadline; the loop is
    // bounded by the slot's end.
    void wait_for_slot(std::chrono::nanoseconds delay) const {
        const auto until = std::chrono::steady_clock::now() + delay;
        while (checkpoint(task_)) {
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds::zero()) return;
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, kBandwidthSleepSlice));
        }
    }

    // Asked by the transfer now and then, also while no byte arrives: a pause or cancel reaches a
    // transfer in flight here, and a source that went quiet is given up.
    bool keep_going() {
        if (auto stop = checkpoint(task_); !stop) return refuse(stop.error().kind, stop.error().message);
        return std::chrono::steady_clock::now() - last_activity_ <= task_.limits.stall_limit;
    }

    TaskContext& task_;
    http::HttpClient& client_;
    const DownloadItem& item_;
    std::uint64_t offset_ = 0;
    std::optional<PartialMetadata> kept_metadata_;  // the resume record as this attempt found it
    std::optional<PartFile> part_;
    std::optional<ReportThrottle> throttle_;
    std::chrono::steady_clock::time_point last_activity_;
    std::optional<LauncherError> error_;
};

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

template <class Work>
auto on_blocking_pool(TaskContext& task, Work work) {
    return task.runtime.run_blocking(std::move(work));
}

// Returns once the task that owns `end` has ended.
asio::awaitable<void> after_end_of(DownloadTaskEnd& end) {
    // Shared with the callback, which may still be inside the send while this goes on.
    auto ended = std::make_shared<Wakeup>(co_await asio::this_coro::executor, 1);
    end.when_ended([ended] { wake(*ended); });
    co_await ended->async_receive(asio::use_awaitable);
}

// A verified ".part" becomes the ".ready" and counts as finished.
asio::awaitable<Result<void>> finalize_and_finish(TaskContext& task, const DownloadItem& item, VerifiedFile verified) {
    auto finalized = co_await on_blocking_pool(task, [&] { return finalize(task, item, std::move(verified)); });
    if (finalized) finish_file(task);
    co_return finalized;
}

// Brings one file to its verified ".ready" form: a verified ".ready" or ".part" already there is
// taken as it is; otherwise the file comes from its sources under the source policy.
asio::awaitable<Result<void>> download_client_file(TaskContext& task, http::HttpClient& client, const DownloadItem& item) {
    if (auto stop = checkpoint(task); !stop) co_return stop;
    const int folder = task.folder;

    auto ready = co_await on_blocking_pool(task, [&] { return verify_downloaded_file(folder, download_ready_name(item.sha256), item); });
    if (!ready) co_return std::unexpected(ready.error());
    if (*ready == DownloadedFileCheck::verified) {
        report_bytes(task, item, item.size);
        finish_file(task);
        co_return Result<void>{};
    }

    co_await on_blocking_pool(task, [&] { return discard_shared_part(folder, item), true; });
    VerifiedFile verified;
    auto part = co_await on_blocking_pool(
        task, [&] { return verify_downloaded_file(folder, download_part_name(item.sha256), item, &verified); });
    if (!part) co_return std::unexpected(part.error());
    if (*part == DownloadedFileCheck::verified) {
        co_return co_await finalize_and_finish(task, item, std::move(verified));
    }
    // A full-size ".part" with the wrong content can never be completed by resuming from its end.
    if (*part == DownloadedFileCheck::differs)
        co_await on_blocking_pool(task, [&] { return remove_part_file(folder, item), true; });

    const SourceSteps steps{
        .checkpoint = [&] { return checkpoint(task); },
        .wait = [](std::chrono::milliseconds wait) { return sleep_for(wait); },
        .attempt = [&](const std::string& address) {
            return on_blocking_pool(task, [&task, &client, &item, &verified, address] {
                return Attempt(task, client, item).run(address, verified);
            });
        },
        .finalize = [&] { return finalize_and_finish(task, item, std::move(verified)); },
        .discard_part = [&]() -> asio::awaitable<void> {
            co_await on_blocking_pool(task, [&] { return remove_part_file(folder, item), true; });
        },
    };
    co_return co_await fetch_from_sources(item, task.base_address, task.limits.first_retry_wait, steps);
}

// Gives the digest up however the transfer of its file ended.
struct DigestHeld {
    DigestTurns& turns;
    const std::string& digest;
    ~DigestHeld() { turns.give_up(digest); }
};

// The first failure of a transfer ends the task.
void abandon(TaskContext& task, LauncherError error) {
    std::lock_guard lock(task.mutex);
    if (!task.first_error) task.first_error = std::move(error);
    task.abandoned.store(true);
}

// One of the task's concurrent transfers, with its own client for one request at a time: takes the
// next item each time its file is done, until none is left or a transfer has failed.
asio::awaitable<void> transfer_next_files(TaskContext& task) {
    auto client = http::HttpClient::create(transfer_client_options(task.limits));
    if (!client) {
        abandon(task, launcher_error(ErrorKind::configuration, kClientCannotStart));
        co_return;
    }
    for (;;) {
        const DownloadItem* item = nullptr;
        {
            std::lock_guard lock(task.mutex);
            if (task.abandoned.load() || task.next_item >= task.items.size()) co_return;
            item = &task.items[task.next_item++];
        }
        co_await task.digests.take(item->sha256);
        const DigestHeld held{task.digests, item->sha256};
        auto done = co_await download_client_file(task, *client, *item);
        if (!done) {
            abandon(task, done.error());
            co_return;
        }
    }
}

// Runs `count` file transfers of the task side by side and returns once every one has ended, giving
// on the first exception a transfer ended with. Each is a coroutine of its own whose end is sent
// through a thread-safe channel, as they may end on different threads of the runtime. This is not
// the lanes helper (platform/lanes.hpp): its lanes are threads of the blocking pool that would stay
// taken through every back-off and every wait for a shared digest, and it answers the failure first
// in list order, where the task ends with the failure that comes first in time.
asio::awaitable<void> transfer_files_concurrently(TaskContext& task, std::size_t count) {
    const auto executor = co_await asio::this_coro::executor;
    asio::experimental::concurrent_channel<void(asio::error_code, std::exception_ptr)> ended(executor, count);
    for (std::size_t transfer = 0; transfer < count; ++transfer) {
        asio::co_spawn(executor, transfer_next_files(task),
                       [&ended](std::exception_ptr error) { (void)ended.try_send(asio::error_code{}, error); });
    }
    std::exception_ptr first;
    for (std::size_t transfer = 0; transfer < count; ++transfer) {
        std::exception_ptr error = co_await ended.async_receive(asio::use_awaitable);
        if (error && !first) first = error;
    }
    if (first) std::rethrow_exception(first);
}

asio::awaitable<Result<void>> run_items(platform::Runtime& runtime, const DownloadTaskInputs& inputs) {
    // Every file of the folder is reached through the locked descriptor, never through a link.
    auto locked = co_await runtime.run_blocking([&] { return lock_download_folder(inputs.folder); });
    if (!locked) co_return std::unexpected(locked.error());

    const int folder = locked->folder();
    auto remove_activated = [&](const std::vector<std::string>* only) {
        return runtime.run_blocking([folder, &root = inputs.install_root, only] {
            return remove_activated_downloads(folder, root, only, [] {}), true;
        });
    };
    co_await remove_activated(&inputs.earlier_records);

    std::uint64_t total = 0;
    for (const auto& item : inputs.items) total += item.size;
    TaskContext task(runtime, inputs, std::move(*locked), total);

    co_await transfer_files_concurrently(task, platform::kDownloadLanes);
    // An installation that activated its version while this task held the folder left its removal to it.
    co_await remove_activated(nullptr);
    if (task.first_error) co_return std::unexpected(*task.first_error);
    co_return check_download_control(*task.control);
}

}  // namespace

asio::awaitable<void> run_download_task(platform::Runtime& runtime, DownloadTaskInputs inputs) {
    DownloadStore& store = *inputs.store;
    AppHandle& app = *inputs.app;
    const auto turn = store.task_turns.take();
    struct MarkEnded {
        std::shared_ptr<DownloadTaskEnd> ended;
        ~MarkEnded() { ended->mark_ended(); }
    } mark_ended{turn.ended};
    try {
        if (turn.previous_ended) co_await after_end_of(*turn.previous_ended);
        auto result = co_await run_items(runtime, inputs);
        if (result) mark_download_completed(store, app, inputs.operation_id, *inputs.control);
        else mark_download_failed(store, app, inputs.operation_id, result.error().message);
    } catch (...) {
        mark_download_failed(store, app, inputs.operation_id, kClientCannotStart);
    }
}

}  // namespace torvane
