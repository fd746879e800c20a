#include "download/download_task.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <algorithm>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "download/download_address.hpp"
#include "download/download_folder.hpp"
#include "download/partial_metadata.hpp"
#include "download/progress.hpp"
#include "http/http_client.hpp"
#include "patch/file_hash.hpp"
#include "patch/manifest_paths.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/folder_lock.hpp"
#include "platform/lanes.hpp"
#include "platform/unique_fd.hpp"

namespace torvane {

namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;

constexpr std::string_view kClientCannotStart = "Download client could not start.";
constexpr std::string_view kMetadataUnreadable = "Downloaded file metadata could not be read.";
constexpr std::string_view kCannotVerify = "Downloaded file could not be verified.";
constexpr std::string_view kResetFailed = "Invalid partial download could not be reset.";
constexpr std::string_view kSourceUnavailable = "Download source is unavailable.";
constexpr std::string_view kResumeRejected = "Download source rejected the resume request.";
constexpr std::string_view kInvalidRange = "Download source returned an invalid resume range.";
constexpr std::string_view kMetadataNotWritten = "Resume metadata could not be written.";
constexpr std::string_view kPartNotOpened = "Partial download could not be opened.";
constexpr std::string_view kStreamFailed = "Download stream failed.";
constexpr std::string_view kSizeOverflowed = "Download size overflowed.";
constexpr std::string_view kMoreThanDeclared = "Download source returned more data than declared.";
constexpr std::string_view kPartNotWritten = "Partial download could not be written.";
constexpr std::string_view kPartNotFlushed = "Partial download could not be flushed.";
constexpr std::string_view kEndedEarly = "Download ended before the declared file size.";
constexpr std::string_view kChecksumFailed = "Downloaded file failed SHA-256 verification.";
constexpr std::string_view kNotFinalized = "Verified download could not be finalized.";
constexpr std::string_view kAllSourcesFailed = "All approved download sources failed.";

constexpr std::size_t kMaxMetadataBytes = 64 * 1024;
constexpr std::uint64_t kWritebackBytes = 8 * 1024 * 1024;
constexpr std::chrono::milliseconds kBandwidthSleepSlice{50};
constexpr std::chrono::milliseconds kTurnPoll{20};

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
    std::mutex mutex;  // guards the three below; never held across an await or a transfer
    std::size_t next_item = 0;
    std::set<std::string> digests_in_flight;
    std::optional<LauncherError> first_error;
};

std::string part_name(const DownloadItem& item) { return download_part_name(item.sha256); }
std::string ready_name(const DownloadItem& item) { return download_ready_name(item.sha256); }
std::string metadata_name(const DownloadItem& item) { return download_record_name(item.sha256); }

// The control cell's word, and a stop for the transfers of a task that has already failed.
Result<void> checkpoint(const TaskContext& task) {
    if (auto control = check_download_control(*task.control); !control) return control;
    if (task.abandoned.load()) return fail(ErrorKind::cancelled, "Download abandoned.");
    return {};
}

bool is_stop(const LauncherError& error) {
    return error.kind == ErrorKind::paused || error.kind == ErrorKind::cancelled;
}

void remove_quietly(int folder, const std::string& name) { (void)::unlinkat(folder, name.c_str(), 0); }

// The resume record, read without following a link; anything unreadable is no record.
std::optional<PartialMetadata> read_metadata(int folder, const std::string& name) {
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    auto text = platform::read_at_most(fd.get(), kMaxMetadataBytes);
    if (!text || text->size() > kMaxMetadataBytes) return std::nullopt;
    return parse_partial_metadata(*text);
}

// Replaces the record whole: the old name goes first, so a link in its place is removed, not
// written through.
bool write_metadata(int folder, const std::string& name, const PartialMetadata& metadata) {
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return false;
    UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd) return false;
    return !platform::write_all(fd.get(), serialize_partial_metadata(metadata)) && fd.close();
}

std::optional<std::string> visible_header(const std::vector<http::HttpHeader>& headers, std::string_view name) {
    const auto value = http::find_first_header(headers, name);
    if (!value || !is_visible_header_value(*value)) return std::nullopt;
    return std::string(*value);
}

void report_bytes(TaskContext& task, const DownloadItem& item, std::uint64_t bytes) {
    record_download_progress(task.app, *task.store, task.progress, item.sha256, bytes, task.operation_id);
}

// One more file is in place: "currentFile" and the "Verified " sentence, whatever the state.
void finish_file(TaskContext& task) {
    mark_download_file_finished(task.app, *task.store, task.operation_id, task.progress.finished_files,
                                task.items.size());
}

Result<void> finalize(TaskContext& task, const DownloadItem& item) {
    if (auto finalized = finalize_downloaded_file(task.folder, item); !finalized) return finalized;
    report_bytes(task, item, item.size);
    return {};
}

// A ".part" that another name also links to is not this download's own file: writing or renaming
// it would change that other file too, so it is removed unread and the file starts again.
bool discard_shared_part(int folder, const DownloadItem& item) {
    struct stat info {};
    if (::fstatat(folder, part_name(item).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_nlink > 1)
        remove_quietly(folder, part_name(item));
    return true;
}

// One GET of one source into the ".part": the state its callbacks share on the transfer's thread.
// The SHA-256 of the file is taken as its bytes are written (after the kept part of a resumed file),
// so a file is never read back once it has arrived.
class Attempt {
public:
    Attempt(TaskContext& task, const DownloadItem& item) : task_(task), item_(item) {}

    // Whether the whole file arrived with the item's digest (`verified`) or another (`differs`).
    Result<DownloadedFileCheck> run(const std::string& address) {
        if (auto stop = checkpoint(task_); !stop) return std::unexpected(stop.error());
        const int folder = task_.folder;
        if (auto offset = starting_offset(); offset) offset_ = *offset;
        else return std::unexpected(offset.error());
        const auto metadata = offset_ != 0 ? read_metadata(folder, metadata_name(item_)) : std::nullopt;

        http::HttpClientOptions options;
        options.total_timeout = 0ms;
        options.connect_timeout = task_.limits.connect_timeout;
        options.ca_file = task_.limits.ca_file;
        auto client = http::HttpClient::create(options);
        if (!client) return fail(ErrorKind::network, kSourceUnavailable);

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
        const http::HttpExchange exchange = client->perform(request, rules);

        if (error_) return std::unexpected(*error_);
        if (exchange.end != http::TransferEnd::complete || !part_) {
            const bool answered = exchange.headers_received && part_;
            return fail(ErrorKind::network, answered ? kStreamFailed : kSourceUnavailable);
        }
        if (::fsync(part_.get()) != 0) return fail(ErrorKind::installation, kPartNotFlushed);
        if (length_ != item_.size) return fail(ErrorKind::network, kEndedEarly);
        if (!part_.close()) return fail(ErrorKind::installation, kPartNotFlushed);
        return equals_ignoring_ascii_case(hasher_->finish_hex(), item_.sha256) ? DownloadedFileCheck::verified
                                                                              : DownloadedFileCheck::differs;
    }

private:
    // Where the transfer starts: the size of a ".part" of its own that is no longer than the file;
    // a longer one, one that another name links to, or anything but a regular file under that name,
    // is removed and the file starts again.
    Result<std::uint64_t> starting_offset() const {
        const int folder = task_.folder;
        struct stat info {};
        if (::fstatat(folder, part_name(item_).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
        if (S_ISREG(info.st_mode) && info.st_nlink == 1 && static_cast<std::uint64_t>(info.st_size) <= item_.size)
            return static_cast<std::uint64_t>(info.st_size);
        if (::unlinkat(folder, part_name(item_).c_str(), 0) != 0 && errno != ENOENT)
            return fail(ErrorKind::installation, kResetFailed);
        return 0;
    }

    bool refuse(ErrorKind kind, std::string_view message) {
        error_ = launcher_error(kind, message);
        return false;
    }

    // The status and headers are in; nothing of the body is kept unless this accepts it.
    bool accept(std::uint16_t status, const std::vector<http::HttpHeader>& headers) {
        const int folder = task_.folder;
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
                if (status == 416) remove_quietly(folder, part_name(item_));
                return refuse(ErrorKind::network, kResumeRejected);
            }
        } else if (status < 200 || status > 299) {
            return refuse(ErrorKind::network, "Download source returned HTTP " + std::to_string(status) + ".");
        }
        if (!write_metadata(folder, metadata_name(item_),
                            {visible_header(headers, "ETag"), visible_header(headers, "Last-Modified")}))
            return refuse(ErrorKind::installation, kMetadataNotWritten);
        if (!open_part()) return refuse(ErrorKind::installation, kPartNotOpened);
        hasher_.emplace();
        if (offset_ != 0 && !hash_kept_part()) return refuse(ErrorKind::installation, kPartNotOpened);
        length_ = offset_;
        written_back_ = offset_;
        report_bytes(task_, item_, length_);
        throttle_.emplace();
        return true;
    }

    // The ".part" is opened without following a link in its place. A fresh transfer writes a new
    // file of its own, made after whatever had the name is gone, so no byte can land in a file that
    // another name also links to; a resumed one appends to the file it measured.
    bool open_part() {
        const int folder = task_.folder;
        int mode = O_RDWR | O_APPEND;
        if (offset_ == 0) {
            if (::unlinkat(folder, part_name(item_).c_str(), 0) != 0 && errno != ENOENT) return false;
            mode = O_WRONLY | O_CREAT | O_EXCL;
        }
        part_ = UniqueFd(::openat(folder, part_name(item_).c_str(), mode | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
        return static_cast<bool>(part_);
    }

    // The kept part of a resumed ".part", which must still be this download's own regular file and
    // exactly as long as when the transfer chose its offset, goes into the digest before the first
    // new byte.
    bool hash_kept_part() {
        struct stat info {};
        if (::fstat(part_.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
            static_cast<std::uint64_t>(info.st_size) != offset_)
            return false;
        std::vector<char> buffer(kHashReadBytes);
        for (std::uint64_t at = 0; at < offset_;) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), offset_ - at));
            const ssize_t got = ::pread(part_.get(), buffer.data(), want, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            hasher_->update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            at += static_cast<std::uint64_t>(got);
        }
        return true;
    }

    // One piece of the body.
    bool take(std::string_view piece) {
        last_activity_ = std::chrono::steady_clock::now();
        if (auto stop = checkpoint(task_); !stop) return refuse(stop.error().kind, stop.error().message);
        std::uint64_t grown = 0;
        if (__builtin_add_overflow(length_, piece.size(), &grown)) return refuse(ErrorKind::network, kSizeOverflowed);
        if (grown > item_.size) return refuse(ErrorKind::invalidResponse, kMoreThanDeclared);
        if (!piece.empty() && task_.limiter.rate() != 0) wait_for_slot(task_.limiter.reserve(piece.size()));
        if (auto stop = checkpoint(task_); !stop) return refuse(stop.error().kind, stop.error().message);
        if (platform::write_all(part_.get(), piece)) return refuse(ErrorKind::installation, kPartNotWritten);
        hasher_->update(piece);
        length_ = grown;
        start_writeback();
        if (throttle_->should_report(length_, item_.size)) report_bytes(task_, item_, length_);
        last_activity_ = std::chrono::steady_clock::now();
        return true;
    }

    // Hands what is written to the disk every few MiB without waiting for it, so that the flush at
    // the end of the file finds little left to write and the lane does not stand idle behind it.
    void start_writeback() {
        if (length_ - written_back_ < kWritebackBytes) return;
        (void)::sync_file_range(part_.get(), static_cast<off_t>(written_back_), static_cast<off_t>(length_ - written_back_),
                                SYNC_FILE_RANGE_WRITE);
        written_back_ = length_;
    }

    // The piece's bandwidth slot, slept out on this transfer's own thread. A pause or cancel ends
    // the sleep early; the checkpoint after it then stops the transfer as it would have anyway.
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
    const DownloadItem& item_;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
    std::uint64_t written_back_ = 0;  // the bytes of the ".part" already handed to the disk
    UniqueFd part_;
    std::optional<Sha256Hasher> hasher_;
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

// A verified ".part" becomes the ".ready" and counts as finished.
asio::awaitable<Result<void>> finalize_and_finish(TaskContext& task, const DownloadItem& item) {
    auto finalized = co_await on_blocking_pool(task, [&] { return finalize(task, item); });
    if (finalized) finish_file(task);
    co_return finalized;
}

// Brings one file to its verified ".ready" form.
asio::awaitable<Result<void>> download_client_file(TaskContext& task, const DownloadItem& item) {
    if (auto stop = checkpoint(task); !stop) co_return stop;
    const int folder = task.folder;

    auto ready = co_await on_blocking_pool(task, [&] { return verify_downloaded_file(folder, ready_name(item), item); });
    if (!ready) co_return std::unexpected(ready.error());
    if (*ready == DownloadedFileCheck::verified) {
        report_bytes(task, item, item.size);
        finish_file(task);
        co_return Result<void>{};
    }

    co_await on_blocking_pool(task, [&] { return discard_shared_part(folder, item); });
    auto part = co_await on_blocking_pool(task, [&] { return verify_downloaded_file(folder, part_name(item), item); });
    if (!part) co_return std::unexpected(part.error());
    if (*part == DownloadedFileCheck::verified) {
        co_return co_await finalize_and_finish(task, item);
    }
    // A full-size ".part" with the wrong content can never be completed by resuming from its end.
    if (*part == DownloadedFileCheck::differs)
        co_await on_blocking_pool(task, [&] { remove_quietly(folder, part_name(item)); return true; });

    LauncherError last = launcher_error(ErrorKind::network, kAllSourcesFailed);
    for (const auto& source : item.sources) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (auto stop = checkpoint(task); !stop) co_return stop;
            if (attempt > 0) co_await sleep_for(task.limits.first_retry_wait * (attempt == 1 ? 1 : 2));
            const auto address = download_source_url(task.base_address, source);
            if (!address) {
                last = launcher_error(ErrorKind::network, kSourceUnavailable);
                continue;
            }
            auto fetched = co_await on_blocking_pool(task, [&] { return Attempt(task, item).run(*address); });
            if (!fetched) {
                if (is_stop(fetched.error())) co_return std::unexpected(fetched.error());
                last = fetched.error();
                continue;
            }
            if (*fetched == DownloadedFileCheck::verified) {
                co_return co_await finalize_and_finish(task, item);
            }
            co_await on_blocking_pool(task, [&] { remove_quietly(folder, part_name(item)); return true; });
            last = launcher_error(ErrorKind::checksum, kChecksumFailed);
        }
    }
    co_return std::unexpected(last);
}

// One of the task's three lanes: takes the next item each time its file is done. Two items with
// one digest share their files, so the second waits until the first is done (and then finds it
// ready).
asio::awaitable<void> run_lane(TaskContext& task) {
    for (;;) {
        const DownloadItem* item = nullptr;
        {
            std::lock_guard lock(task.mutex);
            if (task.abandoned.load() || task.next_item >= task.items.size()) co_return;
            item = &task.items[task.next_item++];
        }
        for (;;) {
            {
                std::lock_guard lock(task.mutex);
                if (task.digests_in_flight.insert(item->sha256).second) break;
            }
            co_await sleep_for(kTurnPoll);
        }
        auto done = co_await download_client_file(task, *item);
        std::lock_guard lock(task.mutex);
        task.digests_in_flight.erase(item->sha256);
        if (!done) {
            if (!task.first_error) task.first_error = done.error();
            task.abandoned.store(true);
            co_return;
        }
    }
}

// Runs `count` lanes of the task side by side and returns once every one has ended, giving on the
// first exception a lane ended with. Each lane is a coroutine of its own whose end is sent through a
// thread-safe channel, as the lanes may end on different threads of the runtime.
asio::awaitable<void> run_lanes(TaskContext& task, std::size_t count) {
    const auto executor = co_await asio::this_coro::executor;
    asio::experimental::concurrent_channel<void(asio::error_code, std::exception_ptr)> ended(executor, count);
    for (std::size_t lane = 0; lane < count; ++lane) {
        asio::co_spawn(executor, run_lane(task),
                       [&ended](std::exception_ptr error) { (void)ended.try_send(asio::error_code{}, error); });
    }
    std::exception_ptr first;
    for (std::size_t lane = 0; lane < count; ++lane) {
        std::exception_ptr error = co_await ended.async_receive(asio::use_awaitable);
        if (error && !first) first = error;
    }
    if (first) std::rethrow_exception(first);
}

asio::awaitable<Result<void>> run_items(platform::Runtime& runtime, const DownloadTaskInputs& inputs) {
    http::HttpClientOptions options;
    options.total_timeout = 0ms;
    options.connect_timeout = inputs.limits.connect_timeout;
    options.ca_file = inputs.limits.ca_file;
    if (!http::HttpClient::create(options)) co_return fail(ErrorKind::configuration, kClientCannotStart);

    // Every file of the folder is reached through the locked descriptor, never through a link.
    auto locked = lock_download_folder(inputs.folder);
    if (!locked) co_return std::unexpected(locked.error());

    const int folder = locked->folder();
    auto remove_activated = [&](const std::vector<std::string>* only) {
        return runtime.run_blocking([folder, only] { return remove_activated_downloads(folder, only, [] {}), true; });
    };
    co_await remove_activated(&inputs.earlier_records);

    std::uint64_t total = 0;
    for (const auto& item : inputs.items) total += item.size;
    TaskContext task(runtime, inputs, std::move(*locked), total);

    co_await run_lanes(task, platform::kDownloadLanes);
    // An installation that activated its version while this task held the folder left its removal to it.
    co_await remove_activated(nullptr);
    if (task.first_error) co_return std::unexpected(*task.first_error);
    co_return check_download_control(*task.control);
}

}  // namespace

Result<DownloadedFileCheck> verify_downloaded_file(int folder, const std::string& name, const DownloadItem& item) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return DownloadedFileCheck::absent;
        return fail(ErrorKind::installation, kMetadataUnreadable);
    }
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != item.size) return DownloadedFileCheck::absent;
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return fail(ErrorKind::installation, kCannotVerify);
    const auto digest = hash_open_file(fd.get());
    if (!digest) return fail(ErrorKind::installation, kCannotVerify);
    return equals_ignoring_ascii_case(*digest, item.sha256) ? DownloadedFileCheck::verified : DownloadedFileCheck::differs;
}

Result<void> finalize_downloaded_file(int folder, const DownloadItem& item) {
    const std::string part = part_name(item);
    const std::string ready = ready_name(item);
    const std::error_code moved = platform::rename_no_replace(folder, part, ready);
    // Without the no-replace rename (some file systems lack it), or over a ".ready" that is not the
    // file, the verified ".part" replaces the name in one step: what it replaces is never a good copy.
    bool replace = moved == std::errc::invalid_argument;
    if (moved == std::errc::file_exists) {
        auto kept = verify_downloaded_file(folder, ready, item);
        if (!kept) return fail(ErrorKind::installation, kNotFinalized);
        if (*kept == DownloadedFileCheck::verified) remove_quietly(folder, part);  // a second copy of it
        replace = *kept != DownloadedFileCheck::verified;
    } else if (moved && !replace) {
        return fail(ErrorKind::installation, kNotFinalized);
    }
    if (replace && ::renameat(folder, part.c_str(), folder, ready.c_str()) != 0)
        return fail(ErrorKind::installation, kNotFinalized);
    remove_quietly(folder, metadata_name(item));
    return {};
}

asio::awaitable<void> run_download_task(platform::Runtime& runtime, DownloadTaskInputs inputs) {
    DownloadStore& store = *inputs.store;
    AppHandle& app = *inputs.app;
    const auto turn = store.task_turns.take();
    struct MarkEnded {
        std::shared_ptr<std::atomic<bool>> ended;
        ~MarkEnded() { ended->store(true); }
    } mark_ended{turn.ended};
    try {
        while (turn.previous_ended && !turn.previous_ended->load()) co_await sleep_for(kTurnPoll);
        auto result = co_await run_items(runtime, inputs);
        if (result) mark_download_completed(app, store, inputs.operation_id, *inputs.control);
        else mark_download_failed(app, store, inputs.operation_id, result.error().message);
    } catch (...) {
        mark_download_failed(app, store, inputs.operation_id, kClientCannotStart);
    }
}

}  // namespace torvane
