/*
 * Opens a folder in the desktop's default folder handler through GIO. The launch context comes
 * from a function pointer that the window's shell may install at any time. The pointer is held in
 * an atomic, so storing it and loading it at launch need no lock. Each launch loads it once and
 * owns the context it returns.
 */
#include "platform/desktop.hpp"

#include <gio/gio.h>

#include <atomic>
#include <memory>

#include "platform/gobject_ptr.hpp"

namespace torvane::platform {

namespace {

struct FreeError {
    void operator()(GError* error) const { g_error_free(error); }
};

std::atomic<LaunchContextSource> launch_context_source{nullptr};

}  // namespace

void set_launch_context_source(LaunchContextSource source) noexcept { launch_context_source.store(source); }

std::error_code open_folder_with_desktop_handler(const std::filesystem::path& folder) {
    GObjectPtr<GAppInfo> handler(g_app_info_get_default_for_type("inode/directory", FALSE));
    if (!handler) return std::make_error_code(std::errc::no_such_file_or_directory);
    GObjectPtr<GFile> file(g_file_new_for_path(folder.c_str()));
    GList files{file.get(), nullptr, nullptr};
    const LaunchContextSource source = launch_context_source.load();
    GObjectPtr<GAppLaunchContext> context(source ? source() : nullptr);
    // GIO starts the handler's program directly from its desktop entry, and reaps it itself.
    GError* raw_error = nullptr;
    const bool started = g_app_info_launch(handler.get(), &files, context.get(), &raw_error);
    // The error is owned at once, so it is freed on every return; on success GIO leaves it null
    // and no deleter runs.
    std::unique_ptr<GError, FreeError> error(raw_error);
    if (!started) return std::make_error_code(std::errc::io_error);
    return {};
}

}  // namespace torvane::platform
