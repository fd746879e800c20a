#include "shell/web_shell.hpp"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "core/json_reader.hpp"
#include "platform/desktop.hpp"
#include "platform/gobject_ptr.hpp"
#include "shell/announcer.hpp"
#include "shell/scheme_serving.hpp"
#include "shell/shell_commands.hpp"
#include "shell/test_hooks.hpp"
#include "shell/window_size.hpp"

namespace torvane::shell {

namespace {

constexpr std::string_view kMessageChannel = "torvane";
// The bridge's channel for the sentences the page's live regions show (see Announcer).
constexpr std::string_view kAnnouncementChannel = "torvaneAnnounce";
constexpr std::string_view kDeliverEvent = "window.__TORVANE_BRIDGE__.deliver(handler, event, eventId, payload);";
constexpr std::string_view kNotFromLauncherPage = "Calls are accepted only from the launcher's own page.";
constexpr std::string_view kMalformedCall = kMalformedCallText;
constexpr std::string_view kNoReply = "The launcher ended the call without a reply.";
constexpr std::string_view kNoDisplay = "cannot open a display for the window";

// The width of the band along the frameless window's border that resizes it.
constexpr int kResizeBorder = 6;

// The work handed to the main loop and not yet run, oldest first. Its own mutex orders each piece
// with the thread that handed it over: GLib's context lock orders the idle source too, but it is a
// futex the thread sanitizer cannot see, so without this lock every hand-over from a worker would
// look like a race to it.
struct MainLoopWork {
    std::mutex mutex;
    std::deque<std::function<void()>> pending;
};

MainLoopWork& main_loop_work() {
    static MainLoopWork work;
    return work;
}

// Runs `work` on the main loop from an idle source, even when called there: every piece of work
// runs in the order it was handed over, so an event sent from a worker just before one sent on the
// main loop never reaches the page after it. Each idle source runs the oldest piece not yet run.
void on_main_thread(std::function<void()> work) {
    {
        std::lock_guard lock(main_loop_work().mutex);
        main_loop_work().pending.push_back(std::move(work));
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer) -> gboolean {
            std::function<void()> next;
            {
                std::lock_guard lock(main_loop_work().mutex);
                if (main_loop_work().pending.empty()) return G_SOURCE_REMOVE;
                next = std::move(main_loop_work().pending.front());
                main_loop_work().pending.pop_front();
            }
            try {
                next();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

std::string envelope(std::string_view key, json::Value value) {
    json::Value record = json::Value::object();
    record[std::string(key)] = std::move(value);
    return json::dump_compact(record);
}

std::string envelope_for(const CommandAnswer& answer) {
    switch (answer.outcome) {
        case CommandAnswer::Outcome::ok: return envelope("ok", answer.value);
        case CommandAnswer::Outcome::error: return envelope("error", answer.value);
        case CommandAnswer::Outcome::refused: return envelope("refused", answer.refusal);
    }
    return envelope("refused", std::string(kNoReply));
}

// One call of the page, answered exactly once: by the command, or by this object's end when the
// command dropped its responder without answering. The answer is always given on the main loop.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::function<void(std::string_view)> record)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          record_(std::move(record)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { answer(envelope("refused", std::string(kNoReply))); }

    void answer(std::string text) {
        std::call_once(answered_, [&] {
            on_main_thread([reply = reply_, context = context_, record = record_, text = std::move(text)] {
                if (record) record(text);
                JSCValue* value = jsc_value_new_string(context, text.c_str());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            });
        });
    }

private:
    std::once_flag answered_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::function<void(std::string_view)> record_;
};

struct Listener {
    std::int64_t id;
    std::string event;
    std::int64_t handler;
};

struct PointerPress {
    guint button = 0;
    gdouble x_root = 0;
    gdouble y_root = 0;
    guint32 time = 0;
};

}  // namespace

struct WebShell::State : ShellWindow {
    const AppContext* app = nullptr;
    LauncherContext* launcher = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::vector<Listener> listeners;
    std::int64_t next_listener_id = 1;
    std::optional<PointerPress> last_press;
    bool minimized = false;
    // Minimised on a Wayland display and not active since. Wayland tells a client nothing of
    // minimising, and only the compositor may undo it, so this is the launcher's own record.
    bool minimized_on_wayland = false;
    Announcer announcer;
    TestHooks hooks;
    // The application's name on the session bus, owned for the life of the window.
    platform::GObjectPtr<GtkApplication> application;

    void iconify() {
        minimized_on_wayland = GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
        gtk_window_iconify(window);
    }

    // Shows the window again wherever it is: hidden, minimised or behind others; shown,
    // un-minimised and given the focus, in that order. A Wayland client cannot un-minimise its
    // own toplevel (`gtk_window_deiconify` does nothing there), so a window minimised there is
    // hidden and shown again: mapped afresh, it comes back on screen as after "close". The focus
    // goes as far as the compositor allows: with the startup token of the start that asked, when
    // there is one.
    void raise() {
        gtk_widget_show(GTK_WIDGET(window));
        if (minimized_on_wayland) {
            gtk_widget_hide(GTK_WIDGET(window));
            gtk_widget_show(GTK_WIDGET(window));
            minimized_on_wayland = false;
        } else {
            gtk_window_deiconify(window);
        }
        gtk_window_present(window);
    }

    // ShellWindow, called on the main thread by the shell's own commands.
    void minimize() override { iconify(); }
    void close() override {
        g_idle_add(
            [](gpointer data) -> gboolean {
                gtk_window_close(static_cast<GtkWindow*>(data));
                return G_SOURCE_REMOVE;
            },
            window);
    }
    void toggle_maximize() override {
        if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
    }
    bool start_dragging() override {
        if (!last_press) return false;
        gtk_window_begin_move_drag(window, static_cast<gint>(last_press->button), static_cast<gint>(last_press->x_root),
                                   static_cast<gint>(last_press->y_root), last_press->time);
        return true;
    }
    WindowFacts facts() override {
        WindowFacts f;
        gint width = 0, height = 0, x = 0, y = 0;
        gtk_window_get_size(window, &width, &height);
        gtk_window_get_position(window, &x, &y);
        f.scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
        f.inner_width = width * f.scale;
        f.inner_height = height * f.scale;
        f.outer_width = f.inner_width;
        f.outer_height = f.inner_height;
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            f.outer_width = frame.width * f.scale;
            f.outer_height = frame.height * f.scale;
        }
        f.x = x * f.scale;
        f.y = y * f.scale;
        f.maximized = gtk_window_is_maximized(window);
        f.minimized = minimized;
        f.decorated = gtk_window_get_decorated(window);
        f.resizable = gtk_window_get_resizable(window);
        f.visible = gtk_widget_is_visible(GTK_WIDGET(window));
        f.focused = gtk_window_is_active(window);
        f.title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
        return f;
    }
    std::int64_t listen(std::string event, std::int64_t handler) override {
        listeners.push_back({next_listener_id, std::move(event), handler});
        return next_listener_id++;
    }
    void unlisten(std::int64_t id) override {
        std::erase_if(listeners, [&](const Listener& l) { return l.id == id; });
    }

    bool showing_launcher_page() const {
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        return uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
    }

    void deliver(const std::string& event, const std::string& payload) {
        if (!view || !showing_launcher_page()) return;
        for (const Listener& listener : listeners) {
            if (listener.event != event) continue;
            GVariantBuilder arguments;
            g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&arguments, "{sv}", "handler", g_variant_new_int64(listener.handler));
            g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
            g_variant_builder_add(&arguments, "{sv}", "eventId", g_variant_new_int64(listener.id));
            g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload.c_str()));
            webkit_web_view_call_async_javascript_function(view, kDeliverEvent.data(),
                                                           static_cast<gssize>(kDeliverEvent.size()),
                                                           g_variant_builder_end(&arguments), nullptr, nullptr,
                                                           nullptr, nullptr, nullptr);
        }
    }

    void handle_call(JSCValue* message, WebKitScriptMessageReply* reply);
};

namespace {

using State = WebShell::State;

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* state = static_cast<State*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto served = serve_request(*state->app->assets, uri ? uri : "", state->app->config->content_security_policy);
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::vector<std::uint8_t>(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                               body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->media_type.c_str());
    if (served->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

bool is_launcher_address(const char* uri) {
    if (!uri) return false;
    const std::string_view address(uri);
    return address == kOrigin || address.starts_with(std::string(kOrigin) + "/");
}

// Only the launcher's own pages may be shown, and nothing opens a second window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_launcher_address(address)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    static_cast<State*>(data)->hooks.navigation_refused(address ? address : "");
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* state = static_cast<State*>(data);
    // A new document has none of the old one's subscriptions.
    if (event == WEBKIT_LOAD_COMMITTED) state->listeners.clear();
    if (event == WEBKIT_LOAD_FINISHED) state->hooks.page_loaded(state->view);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<State*>(data)->handle_call(message, reply);
    return TRUE;
}

// A sentence of the launcher's own page for the screen reader: text, never a command.
void on_announcement(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* state = static_cast<State*>(data);
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!state->showing_launcher_page() || !jsc_value_is_string(message)) return;
    gchar* sentence = jsc_value_to_string(message);
    if (sentence) state->announcer.announce(sentence);
    g_free(sentence);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<State*>(data)->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

// A window that has the focus is not minimised, whoever brought it back.
void on_active_changed(GtkWindow* window, GParamSpec*, gpointer data) {
    if (gtk_window_is_active(window)) static_cast<State*>(data)->minimized_on_wayland = false;
}

// GTK asks a Wayland compositor to decorate a window that it does not decorate itself, and KWin
// then draws a title bar of its own above the page's; the frameless window says it draws its own.
void on_realize_frameless(GtkWidget* widget, gpointer) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window && GDK_IS_WAYLAND_WINDOW(window)) gdk_wayland_window_announce_csd(window);
}

// The work area of the monitor the window opens on: the pointer's, where GTK centres a window,
// else the display's first; none when the display has no monitor.
std::optional<WindowSize> opening_work_area(GdkDisplay* display) {
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            gint x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
    }
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return WindowSize{area.width, area.height};
}

// The launch context of the window's display, for the programs the launcher starts for the player.
GAppLaunchContext* window_launch_context() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(display);
    gdk_app_launch_context_set_timestamp(context, gtk_get_current_event_time());
    return G_APP_LAUNCH_CONTEXT(context);
}

// The desktop hands a start its activation token as DESKTOP_STARTUP_ID (GNOME Shell, GLib 2.74)
// or as XDG_ACTIVATION_TOKEN (KDE Plasma, newer GLib). GTK 3 takes the first itself, from the
// environment, as the process is loaded, and knows nothing of the second, which is taken here. The
// token is given to this start alone, so it is not left for the programs the launcher starts.
std::optional<std::string> take_activation_token() {
    std::optional<std::string> token;
    if (const char* given = std::getenv("XDG_ACTIVATION_TOKEN"); given && *given && g_utf8_validate(given, -1, nullptr))
        token.emplace(given);
    unsetenv("XDG_ACTIVATION_TOKEN");
    return token;
}

// Asks the running launcher to raise its window, as GApplication's own activation does, with the
// platform data GTK gives the request (its startup id, from DESKTOP_STARTUP_ID) or else, as the
// startup id, the token the desktop gave as XDG_ACTIVATION_TOKEN, so the running window may take
// the focus. True when the request was sent.
bool ask_to_raise(GApplication* application, const std::optional<std::string>& activation_token) {
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    const char* path = g_application_get_dbus_object_path(application);
    if (!bus || !path) return false;
    GVariantBuilder given;
    g_variant_builder_init(&given, G_VARIANT_TYPE_VARDICT);
    G_APPLICATION_GET_CLASS(application)->add_platform_data(application, &given);
    GVariantDict* data = g_variant_dict_new(g_variant_builder_end(&given));
    if (activation_token && !g_variant_dict_contains(data, "desktop-startup-id"))
        g_variant_dict_insert(data, "desktop-startup-id", "s", activation_token->c_str());
    GVariant* reply = g_dbus_connection_call_sync(bus, g_application_get_application_id(application), path,
                                                  "org.freedesktop.Application", "Activate",
                                                  g_variant_new("(@a{sv})", g_variant_dict_end(data)), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_variant_dict_unref(data);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

// A frameless window has no edges of its own to resize by; the band along its border stands in.
std::optional<GdkWindowEdge> resize_edge(GtkWidget* widget, gdouble x, gdouble y) {
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    const bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
    const bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    if (event->button == 1 && !gtk_window_is_maximized(state->window) && gtk_window_get_resizable(state->window)) {
        if (auto edge = resize_edge(widget, event->x, event->y)) {
            gtk_window_begin_resize_drag(state->window, *edge, static_cast<gint>(event->button),
                                         static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
            return TRUE;
        }
    }
    // Kept for the page's drag strips, which ask to drag after the press has reached the page.
    state->last_press = PointerPress{event->button, event->x_root, event->y_root, event->time};
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<State*>(data)->last_press.reset();
    return FALSE;
}

// A call of the page: {"command": NAME, "args": {...}} with any other keys passed over, read in
// one pass; the arguments are kept as their text.
struct PageCall {
    std::string name;
    CommandArgs args;
};

std::optional<PageCall> read_call(std::string_view text) {
    static constexpr std::array<std::string_view, 2> kKeys{"command", "args"};
    std::optional<std::string> name;
    std::string_view args;
    json::StrictReader reader(text);
    std::uint64_t found = 0;
    const bool read = reader.read_members(
        kKeys.size(), [](std::size_t i) { return kKeys[i]; },
        [&](std::size_t i) {
            if (i == 1) return reader.read_value_text(args);
            if (reader.peek() != '"') return reader.skip_value();
            return reader.read_value(name.emplace());
        },
        [&](std::string_view) { return reader.skip_value(); }, found);
    if (!read || !reader.at_end() || !name || !args.starts_with('{')) return std::nullopt;
    return PageCall{std::move(*name), CommandArgs(args)};
}

}  // namespace

void WebShell::State::handle_call(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), hooks.call_recorder());
    auto refuse = [&](std::string_view text) { pending->answer(envelope("refused", std::string(text))); };

    if (!showing_launcher_page()) return refuse(kNotFromLauncherPage);
    if (!jsc_value_is_string(message)) return refuse(kMalformedCall);
    gchar* raw = jsc_value_to_string(message);
    auto request = read_call(raw ? raw : "");
    g_free(raw);
    if (!request) return refuse(kMalformedCall);
    const std::string& name = request->name;
    hooks.called(name);

    if (is_shell_command(name)) {
        // The one window is `main`, and the page was checked above to be the launcher's own.
        if (!shell_command_allowed(app->grants, name, app->config->window.label, true))
            return refuse(not_allowed_text(name));
        auto answer = run_shell_command(*this, *app, name, request->args.tree());
        return pending->answer(answer ? envelope("ok", std::move(*answer)) : envelope("refused", answer.error()));
    }
    if (auto answer = hooks.run_test_command(name, request->args))
        return pending->answer(envelope("ok", std::move(*answer)));

    CommandCall call{name, std::move(request->args), [pending](CommandAnswer answer) { pending->answer(envelope_for(answer)); }};
    if (!command_dispatch(*launcher, std::move(call))) refuse(unknown_command_text(name));
}

WebShell::WebShell() : state_(std::make_unique<State>()) {}

WebShell::~WebShell() = default;

bool WebShell::emit_event(std::string_view event, const json::Value& payload) noexcept {
    try {
        on_main_thread([state = state_.get(), event = std::string(event), text = json::dump_compact(payload)] {
            state->deliver(event, text);
        });
        return true;
    } catch (...) {
        return false;
    }
}

void WebShell::window(WindowOperation operation) noexcept {
    try {
        on_main_thread([state = state_.get(), operation] {
            if (!state->window) return;
            switch (operation) {
                case WindowOperation::hide: gtk_widget_hide(GTK_WIDGET(state->window)); break;
                case WindowOperation::minimize: state->iconify(); break;
                case WindowOperation::show: state->raise(); break;
            }
        });
    } catch (...) {
    }
}

namespace {

// One launcher window per session, as the desktop expects of an application: the first start owns
// the application's identifier on the session bus and raises its window whenever another start
// asks; a later start only asks, and opens nothing. Without a session bus, or when the name cannot
// be registered, every start runs on its own. True when a running launcher was asked.
bool asked_running_launcher(WebShell::State& state, const AppContext& app, const std::optional<std::string>& activation_token) {
    const std::string identifier(app.config->identity.identifier);
    if (!g_application_id_is_valid(identifier.c_str())) return false;
    state.application.reset(gtk_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GApplication* application = G_APPLICATION(state.application.get());
    if (!g_application_register(application, nullptr, nullptr)) return false;
    if (!g_application_get_is_remote(application)) {
        g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                             auto* shell = static_cast<WebShell::State*>(data);
                             if (!shell->window) return;
                             shell->hooks.activated(shell->window);
                             shell->raise();
                         }),
                         &state);
        return false;
    }
    if (!ask_to_raise(application, activation_token)) g_application_activate(application);
    // The request must have left before this process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return true;
}

}  // namespace

std::expected<ShellStart, std::string> WebShell::build(const AppContext& app, LauncherContext& launcher) {
    State& state = *state_;
    state.app = &app;
    state.launcher = &launcher;
    const WindowConfig& config = app.config->window;

    g_set_prgname(std::string(app.package.package_name).c_str());
    g_set_application_name(std::string(app.config->identity.product_name).c_str());
    const std::optional<std::string> activation_token = take_activation_token();
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string(kNoDisplay));
    if (asked_running_launcher(state, app, activation_token)) return ShellStart::raisedRunningLauncher;
    // The first window of a start given a Wayland token takes the focus with it.
    if (GdkDisplay* display = gdk_display_get_default(); activation_token && GDK_IS_WAYLAND_DISPLAY(display))
        gdk_wayland_display_set_startup_notification_id(display, activation_token->c_str());

    WebKitWebContext* web_context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(web_context, std::string(kScheme).c_str(), serve_scheme_request, &state, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string bridge(page_bridge_script());
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string channel(kMessageChannel);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(), G_CALLBACK(on_message), &state);
    const std::string announcements(kAnnouncementChannel);
    webkit_user_content_manager_register_script_message_handler(content, announcements.c_str());
    g_signal_connect(content, ("script-message-received::" + announcements).c_str(), G_CALLBACK(on_announcement), &state);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    state.hooks.adjust_settings(settings);

    state.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(web_context);
    g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
    g_signal_connect(state.view, "create", G_CALLBACK(on_create), &state);
    g_signal_connect(state.view, "permission-request", G_CALLBACK(on_permission_request), &state);
    g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state);
    g_signal_connect(state.view, "button-press-event", G_CALLBACK(on_button_press), &state);
    g_signal_connect(state.view, "button-release-event", G_CALLBACK(on_button_release), &state);

    state.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(state.window, std::string(config.title).c_str());
    const auto work_area = opening_work_area(gdk_display_get_default());
    const WindowSize size = work_area ? opening_size(config, *work_area) : WindowSize{config.width, config.height};
    gtk_window_set_default_size(state.window, size.width, size.height);
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    gtk_window_set_geometry_hints(state.window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(state.window, config.decorations);
    if (!config.decorations) g_signal_connect(state.window, "realize", G_CALLBACK(on_realize_frameless), nullptr);
    gtk_window_set_resizable(state.window, config.resizable);
    gtk_window_set_deletable(state.window, config.closable);
    if (config.center) gtk_window_set_position(state.window, GTK_WIN_POS_CENTER);
    if (app.default_icon.size() == 16 * 16 * 4) {
        GBytes* pixels = g_bytes_new_static(app.default_icon.data(), app.default_icon.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4);
        gtk_window_set_icon(state.window, icon);
        g_object_unref(icon);
        g_bytes_unref(pixels);
    }
    g_signal_connect(state.window, "window-state-event", G_CALLBACK(on_window_state), &state);
    g_signal_connect(state.window, "notify::is-active", G_CALLBACK(on_active_changed), &state);
    g_signal_connect(state.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(state.window), state.announcer.wrap(GTK_WIDGET(state.view)));

    state.hooks.window_built(state.window);
    // Events come from the runtime's threads; the test's come from a thread of their own too.
    state.hooks.set_emitter([this](std::string event, json::Value payload) {
        std::thread sender([&] { emit_event(event, payload); });
        sender.join();
    });
    const std::string start = std::string(kOrigin) + "/" + std::string(config.url);
    webkit_web_view_load_uri(state.view, start.c_str());
    gtk_widget_show_all(GTK_WIDGET(state.window));
    gtk_widget_grab_focus(GTK_WIDGET(state.view));
    platform::set_launch_context_source(window_launch_context);
    return ShellStart::windowOpen;
}

void WebShell::run() { gtk_main(); }

}  // namespace torvane::shell
