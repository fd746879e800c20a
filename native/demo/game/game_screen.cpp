/*
 * Turns a handoff into a heading and plain-text lines, and shows them in a GTK window that closes
 * on Quit, on the window's own close, or when a timer runs out. The window, its timer id and the
 * timer callback share a WindowState on show_game_screen's stack, which outlives gtk_main. The
 * callback zeroes the timer id, so the cleanup after gtk_main knows whether the source is still
 * installed.
 */
#include "game/game_screen.hpp"

#include <gtk/gtk.h>

#include <thread>

#include "core/sha256.hpp"

namespace torvane::demo {

namespace {

constexpr const char* kWindowTitle = "Torvane demo game";
constexpr std::string_view kHandedOver = "Launch ticket received";
constexpr std::string_view kNotHandedOver = "No launch ticket";
// Eight hexadecimal digits are 32 bits of the 64-digit digest.
constexpr std::size_t kShownDigestDigits = 8;

struct WindowState {
    GtkWidget* window = nullptr;
    guint timer = 0;
};

gboolean close_when_time_is_up(gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    state->timer = 0;
    gtk_widget_destroy(state->window);
    // G_SOURCE_REMOVE ends the timeout after this one firing; destroying the window emits destroy,
    // which quits gtk_main.
    return G_SOURCE_REMOVE;
}

GtkWidget* text_label(const std::string& text) {
    // Plain text, never markup: the values come from outside.
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    return label;
}

}  // namespace

GameScreen game_screen(const Result<LaunchHandoff>& handoff) {
    if (!handoff) return {std::string(kNotHandedOver), {handoff.error().message}};
    const std::string digest = sha256_hex(handoff->ticket.view()).substr(0, kShownDigestDigits);
    return {std::string(kHandedOver),
            {"Launch session: " + handoff->launch_session_id, "Backend: " + handoff->backend_url,
             "Ticket: " + std::to_string(handoff->ticket.size()) + " bytes, SHA-256 " + digest + "..."}};
}

void show_game_screen(const GameScreen& screen, std::chrono::seconds seconds) {
    // No arguments are handed to GTK: the launcher's arguments are the game's own.
    if (!gtk_init_check(nullptr, nullptr)) {
        // Without a display the wait alone keeps the process alive as long as the window would
        // have stayed.
        std::this_thread::sleep_for(seconds);
        return;
    }
    WindowState state;
    state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(state.window), kWindowTitle);
    gtk_window_set_default_size(GTK_WINDOW(state.window), 520, 240);
    gtk_container_set_border_width(GTK_CONTAINER(state.window), 24);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    GtkWidget* heading = text_label(screen.heading);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(attributes, pango_attr_scale_new(1.4));
    gtk_label_set_attributes(GTK_LABEL(heading), attributes);
    // The label keeps its own reference to the list, so this one is dropped here.
    pango_attr_list_unref(attributes);
    gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);
    for (const std::string& line : screen.lines) gtk_box_pack_start(GTK_BOX(box), text_label(line), FALSE, FALSE, 0);

    GtkWidget* quit = gtk_button_new_with_label("Quit");
    gtk_widget_set_halign(quit, GTK_ALIGN_END);
    gtk_box_pack_end(GTK_BOX(box), quit, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(state.window), box);

    // Swapped so gtk_widget_destroy receives the window, not the button; the window's destroy
    // signal then ends gtk_main.
    g_signal_connect_swapped(quit, "clicked", G_CALLBACK(gtk_widget_destroy), state.window);
    g_signal_connect(state.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    state.timer = g_timeout_add_seconds(static_cast<guint>(seconds.count()), close_when_time_is_up, &state);
    gtk_widget_show_all(state.window);
    // Enter quits.
    gtk_widget_grab_focus(quit);
    gtk_main();
    // Quit or the window's close came first: the timer must not fire on the window that is gone.
    if (state.timer != 0) g_source_remove(state.timer);
}

}  // namespace torvane::demo
