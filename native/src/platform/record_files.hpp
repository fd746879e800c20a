#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace torvane::platform {

// Reads a small record of the launcher's own: a regular file in its place (a link there is refused,
// not followed) that `is_own_file` takes for the launcher's own, of at most `limit`
// bytes. Anything else, a missing file included, gives nothing; a file over the limit is refused by
// its size before a byte is read, and no read goes past the limit plus one byte.
[[nodiscard]] std::optional<std::string> read_own_record(const std::filesystem::path& path, std::size_t limit);

// The same for a record already opened (without following a link) as `fd`.
[[nodiscard]] std::optional<std::string> read_own_record(int fd, std::size_t limit);

// The one writer of the launcher's own records. Puts `bytes` at `name` in the open folder `folder`
// whole: written to the draft `draft` beside it (whatever had that name is removed first and a new
// file of mode 0600 made there, as `create_file` makes it), flushed to the disk, then renamed over
// `name`, so a reader finds the old record or the whole new one, never part of one, also after a
// power cut, and a link at either name is replaced itself, never written through. A record that
// only describes a file that is itself not yet flushed (`RecordFlush::none`: a resume record and its
// ".part") is renamed unflushed: a stop of the process still leaves the old record or the new one,
// and after a power cut it may be empty, as the file it describes may have lost its last bytes.
// The writer holds a lock on its draft from its creation until the rename (flock, else an
// open-file-description lock on the draft), so a draft that no writer holds is one whose writer has
// gone; see `remove_abandoned_draft`. `written`, when given, is called once the draft is written
// (and flushed), before the rename. After a failure the draft is removed; a draft that a remover
// took before its writer's lock fails with `std::errc::resource_unavailable_try_again`.
enum class RecordFlush : bool { toDisk, none };
using RecordStep = std::function<void()>;
[[nodiscard]] std::error_code replace_own_record(int folder, std::string_view name, std::string_view draft,
                                                 std::string_view bytes, RecordFlush flush = RecordFlush::toDisk,
                                                 const RecordStep& written = {});

// The same for the record at `path`, its draft named `draft` in the same folder, which is reached
// following a link in its place (the player may have made one).
[[nodiscard]] std::error_code replace_own_record(const std::filesystem::path& path, std::string_view draft,
                                                 std::string_view bytes, const RecordStep& written = {});

// Test builds may install one observer called after each step of every write above (the draft
// made, written, flushed where it is, renamed), which may end the process there; delivered builds
// install none.
using RecordStepObserver = void (*)();
void set_record_step_observer(RecordStepObserver observer);

// Removes the draft `name` of `replace_own_record` in the open folder `folder` when it is this
// user's own file (`is_own_file`) and no writer holds it: its writer's process ended before the
// rename. A draft whose writer is at work, or where no lock of either form is granted, stays, and
// so does anything that is not the user's own file. True when it was removed.
[[nodiscard]] bool remove_abandoned_draft(int folder, std::string_view name);

// The real-time clock that stamps the changes of files (the kernel's coarse clock), in nanoseconds
// since 1970: a change made after this reading carries a stamp no earlier than it, up to the stamp
// resolution of the file system.
[[nodiscard]] std::int64_t file_clock_now_ns() noexcept;

}  // namespace torvane::platform
