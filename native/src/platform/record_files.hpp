#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// Puts `bytes` at `path` whole: written to `temporary` (whatever had that name is removed first and
// a new file of mode 0600 made there, as `create_file` makes it), then renamed over `path`, so a
// reader finds the old record or the whole new one, never part of one, and a link at either name is
// replaced itself, never written through. Not flushed: a record that a power cut spoils is read as
// no record. After a failure the temporary file is removed.
[[nodiscard]] std::error_code replace_own_record(const std::filesystem::path& path,
                                                 const std::filesystem::path& temporary, std::string_view bytes);

// The real-time clock that stamps the changes of files (the kernel's coarse clock), in nanoseconds
// since 1970: a change made after this reading carries a stamp no earlier than it, up to the stamp
// resolution of the file system.
[[nodiscard]] std::int64_t file_clock_now_ns() noexcept;

}  // namespace torvane::platform
