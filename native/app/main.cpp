// The launcher's process entry.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "built_config.hpp"
#include "lib/launcher.hpp"
#include "release/trust_policy.hpp"

namespace {

// Until the window exists there is nothing to send events to.
class NoWindow : public torvane::AppHandle {
public:
    bool emit_event(std::string_view, const torvane::json::Value&) noexcept override { return false; }
    void window(torvane::WindowOperation) noexcept override {}
};

}  // namespace

int main(int argc, char** argv) {
    // Readiness mode comes before anything else exists: no log, no folder, no store, no window. Every
    // element counts, the program's own path included, and only the exact text selects it.
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--release-readiness") {
            std::exit(torvane::release::release_readiness_check(torvane::built_config().channel));
        }
    }
    static NoWindow no_window;
    auto run = torvane::start_launcher(torvane::built_config(), no_window);
    // This build has no web-view shell, so the application cannot be built: stop at once.
    std::fputs("failed to run Torvane launcher: this build has no web-view shell\n", stderr);
    std::_Exit(EXIT_FAILURE);
}
