#include "platform/record_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/folder_lock.hpp"

namespace torvane::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::atomic<RecordStepObserver> step_observer{nullptr};

void record_step_done() {
    if (const RecordStepObserver observer = step_observer.load()) observer();
}

enum class DraftLock : unsigned char { held, heldElsewhere, none };

// A lock on the open draft: the writer holds it exclusively from the draft's creation until its
// rename, a remover shared for the moment it removes it. flock where the file system has it, else
// an open-file-description lock on the draft itself; where neither is granted, none.
DraftLock lock_draft(int fd, bool exclusive) {
    for (;;) {
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return DraftLock::held;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return DraftLock::heldElsewhere;
        if (!is_without_locks(errno)) return DraftLock::none;
        break;
    }
    const std::error_code locked = lock_open_file_description(fd, exclusive);
    if (!locked) return DraftLock::held;
    return is_held_elsewhere(locked) ? DraftLock::heldElsewhere : DraftLock::none;
}

// Whether `name` in `folder` is still the open file: a remover may have taken the name between
// the draft's creation and its writer's lock.
bool still_named(int folder, std::string_view name, int fd) {
    const auto named = entry_status(folder, name);
    const auto opened = file_status(fd);
    return named && opened && named->same_file(*opened);
}

}  // namespace

std::optional<std::string> read_own_record(const std::filesystem::path& path, std::size_t limit) {
    auto fd = open_regular_file(path, /*follow_last_link=*/false);
    if (!fd) return std::nullopt;
    return read_own_record(fd->get(), limit);
}

std::optional<std::string> read_own_record(int fd, std::size_t limit) {
    const auto info = file_status(fd);
    if (!info || !is_own_file(*info) || info->size > limit) return std::nullopt;
    auto text = read_at_most(fd, limit, info->size);
    if (!text || text->size() > limit) return std::nullopt;
    return std::move(*text);
}

std::error_code replace_own_record(int folder, std::string_view name, std::string_view draft, std::string_view bytes,
                                   RecordFlush flush, const RecordStep& written) {
    const std::string draft_name(draft);
    auto fd = create_file_in(folder, draft_name, 0600, NewFile::replaceEntry);
    if (!fd) return fd.error();
    if (lock_draft(fd->get(), /*exclusive=*/true) == DraftLock::heldElsewhere || !still_named(folder, draft_name, fd->get()))
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    record_step_done();
    std::error_code error = write_all(fd->get(), bytes);
    if (!error) record_step_done();
    if (!error && flush == RecordFlush::toDisk) {
        error = flush_file(fd->get());
        if (!error) record_step_done();
    }
    if (!error && written) written();
    // The lock is held until the rename is done: the draft is never taken for an abandoned one.
    if (!error) error = rename_at(folder, draft_name.c_str(), folder, std::string(name).c_str(), 0);
    if (error) static_cast<void>(remove_file_in(folder, draft_name));
    else record_step_done();
    if (!fd->close() && !error) error = last_error();
    return error;
}

std::error_code replace_own_record(const std::filesystem::path& path, std::string_view draft, std::string_view bytes,
                                   const RecordStep& written) {
    auto folder = open_folder(path.parent_path(), /*follow_link=*/true);
    if (!folder) return folder.error();
    return replace_own_record(folder->get(), path.filename().string(), draft, bytes, RecordFlush::toDisk, written);
}

void set_record_step_observer(RecordStepObserver observer) { step_observer.store(observer); }

bool remove_abandoned_draft(int folder, std::string_view name) {
    auto fd = open_beneath(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (!fd) return false;
    const auto info = file_status(fd->get());
    if (!info || !is_own_file(*info)) return false;
    if (lock_draft(fd->get(), /*exclusive=*/false) != DraftLock::held || !still_named(folder, name, fd->get())) return false;
    return !remove_file_in(folder, name);
}

std::int64_t file_clock_now_ns() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace torvane::platform
