// Test builds only: the hooks the window tests drive the real binary with.
#include "shell/test_hooks.hpp"
#include "shell/test_commands.hpp"

#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/files.hpp"

namespace torvane::shell {

namespace {

// An environment setting, or null when it is unset or empty, so an empty variable counts as not
// set.
const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

void register_test_commands(CommandTable& table) {
    // The command's reply is its own argument tree, unchanged.
    table.add({"test_async_echo", "", {}, [](LauncherContext&, CommandArgs args) -> asio::awaitable<CommandOutcome> {
                   co_return CommandOutcome(CommandReply(args.tree()));
               }});
}

void TestHooks::activated(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    const char* id = "unknown";
    // Only an X11 display is asked for the startup id. A null id there becomes empty, and any
    // other display leaves "unknown".
    if (GDK_IS_X11_DISPLAY(display)) {
        id = gdk_x11_display_get_startup_notification_id(display);
        if (!id) id = "";
    }
    std::fprintf(stderr, "torvane-test: activated with startup id %s\n", id);
    std::fflush(stderr);
}

void TestHooks::adjust_settings(WebKitSettings* settings) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
}

std::function<void(std::string_view)> TestHooks::call_recorder() {
    // Each call gets a record that is held both in calls_ and by the returned recorder, so the
    // answer lands in its record whenever it comes.
    auto call = std::make_shared<Call>();
    calls_.push_back(call);
    // Only the very first recorder made, and only with TORVANE_TEST_MARK_FIRST_REPLY set, prints
    // the first-reply line.
    const bool first = calls_.size() == 1 && setting("TORVANE_TEST_MARK_FIRST_REPLY");
    return [call, first](std::string_view answer) {
        call->answer = std::string(answer);
        // The benchmark times the start-up up to this line.
        if (first) {
            std::fputs("torvane-test: first reply\n", stdout);
            std::fflush(stdout);
        }
    };
}

void TestHooks::called(std::string_view command) {
    // Names the newest record, so it must follow the call_recorder call for the same page call;
    // with no record yet it does nothing.
    if (!calls_.empty()) calls_.back()->command = std::string(command);
}

std::optional<json::Value> TestHooks::run_test_command(std::string_view command, const CommandArgs& arguments) {
    // Nothing means this is not a test command or its arguments could not be read; the caller then
    // goes on as for any other command.
    if (!window_ || !command.starts_with("test:")) return std::nullopt;
    const json::Value args = arguments.tree();
    if (command == "test:resize") {
        auto width = json::read_signed_in(args, "width", 1, 100000);
        auto height = json::read_signed_in(args, "height", 1, 100000);
        // A width or height that is missing or outside 1 to 100000 gives nothing, not an error
        // reply.
        if (!width || !height) return std::nullopt;
        gtk_window_resize(window_, static_cast<gint>(*width), static_cast<gint>(*height));
        return json::Value(nullptr);
    }
    if (command == "test:emit" && emit_) {
        auto event = json::read_text(args, "event");
        // Needs a text "event" and a "payload" key whose value may be anything, null included.
        // Without an emitter, "test:emit" falls through to nothing.
        if (!event || !args.contains("payload")) return std::nullopt;
        emit_(*event, args["payload"]);
        return json::Value(nullptr);
    }
    if (command == "test:present") {
        gtk_window_present(window_);
        return json::Value(nullptr);
    }
    if (command == "test:refused_navigations") return json::Value(refused_navigations_);
    if (command == "test:size") {
        gint width = 0, height = 0;
        // GTK's own size, without the scale factor that the window queries apply.
        gtk_window_get_size(window_, &width, &height);
        return json::Value{{"width", width}, {"height", height}};
    }
    return std::nullopt;
}

void TestHooks::page_loaded(WebKitWebView* view) {
    const char* script_path = setting("TORVANE_TEST_PAGE_SCRIPT");
    // The script runs at most once, on the first finished load that finds the setting; later loads
    // run nothing.
    if (!script_path || script_started_) return;
    script_started_ = true;
    std::ifstream in(script_path, std::ios::binary);
    // The whole file becomes the function body; a file that cannot be opened gives an empty body.
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, "torvane-test-script.js", nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* hooks = static_cast<TestHooks*>(data);
            auto* web_view = WEBKIT_WEB_VIEW(source);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(web_view, result, &error);
            json::Value parsed = nullptr;
            std::string failure;
            // The result is turned into JSON text and read strictly. Text that is not strict JSON
            // leaves the result null with a failure, and no text at all leaves the result null and
            // the failure empty.
            if (value) {
                gchar* text = jsc_value_to_json(value, 0);
                if (text) {
                    auto read = json::parse_strict(text);
                    if (read) parsed = *read;
                    else failure = "the script's result is not JSON";
                    g_free(text);
                }
                g_object_unref(value);
            } else {
                // A failed run reports the engine's message when there is one.
                failure = error ? error->message : "the script failed";
                if (error) g_error_free(error);
            }
            // The report is written whatever the outcome, and the snapshot is taken after it.
            hooks->write_report(parsed, failure);
            hooks->write_snapshot(web_view);
        },
        this);
}

void TestHooks::write_report(const json::Value& result, const std::string& error) {
    const char* path = setting("TORVANE_TEST_REPORT");
    if (!path) return;
    json::Value report = json::Value::object();
    report["result"] = result;
    report["error"] = error.empty() ? json::Value(nullptr) : json::Value(error);
    report["calls"] = json::Value::array();
    for (const auto& call : calls_) {
        // Each answer is read back as JSON so the report nests it; an answer that does not read
        // appears as null.
        auto answer = json::parse_strict(call->answer);
        report["calls"].push_back({{"command", call->command}, {"answer", answer ? *answer : json::Value(nullptr)}});
    }
    // Through a temporary file, so the test that waits for the report never reads half of it.
    const std::string temporary = std::string(path) + ".tmp";
    // A failed write is ignored.
    static_cast<void>(platform::write_file_replacing(path, temporary, json::dump_compact(report) + "\n"));
}

void TestHooks::write_snapshot(WebKitWebView* view) {
    const char* path = setting("TORVANE_TEST_SNAPSHOT");
    if (!path) return;
    // Only the visible region is captured, and a snapshot that fails writes no file; the path from
    // the environment is the callback's data.
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (!surface) return;
            cairo_surface_write_to_png(surface, static_cast<const char*>(data));
            cairo_surface_destroy(surface);
        },
        const_cast<char*>(path));
}

}  // namespace torvane::shell
