#include "platform/record_files.hpp"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"

namespace torvane::platform {

std::optional<std::string> read_own_record(const std::filesystem::path& path, std::size_t limit) {
    auto fd = open_regular_file(path, /*follow_last_link=*/false);
    if (!fd) return std::nullopt;
    return read_own_record(fd->get(), limit);
}

std::optional<std::string> read_own_record(int fd, std::size_t limit) {
    const auto info = file_status(fd);
    if (!info || !is_own_file(*info) || info->size > limit) return std::nullopt;
    auto text = read_at_most(fd, limit);
    if (!text || text->size() > limit) return std::nullopt;
    return std::move(*text);
}

std::error_code replace_own_record(const std::filesystem::path& path, const std::filesystem::path& temporary,
                                   std::string_view bytes) {
    std::error_code error;
    if (auto fd = create_file(temporary, 0600, NewFile::replaceEntry)) {
        error = write_all(fd->get(), bytes);
        if (!error && !fd->close()) error = std::error_code(errno, std::generic_category());
    } else {
        error = fd.error();
    }
    if (!error) error = replace_file(temporary, path);
    if (error) static_cast<void>(remove_file_if_present(temporary));
    return error;
}

std::int64_t file_clock_now_ns() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace torvane::platform
