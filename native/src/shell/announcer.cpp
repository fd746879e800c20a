/*
 * Wraps the page content in an overlay and, for each sentence, adds a fully transparent
 * notification-role label over it. The sentence is first cut to the byte limit and to its last
 * whole UTF-8 character. Once more than the kept count of labels exist, the oldest is destroyed.
 * `wrap` must run before `announce`; until then announcing does nothing.
 */
#include "shell/announcer.hpp"

#include <string>

namespace torvane::shell {

GtkWidget* Announcer::wrap(GtkWidget* content) {
    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay_), content);
    return overlay_;
}

void Announcer::announce(std::string_view sentence) {
    if (!overlay_ || sentence.empty()) return;
    std::string text(sentence.substr(0, kMaxSentenceBytes));
    // A cut inside a character would leave text GTK refuses; it ends at the last whole one.
    const char* end = nullptr;
    // When validation fails, `end` points at the first bad byte, so the text keeps only the bytes
    // before it; for example, a two-byte character starting at byte 999 leaves 999 bytes.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) text.resize(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) return;

    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_widget_set_opacity(label, 0.0);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_widget_set_valign(label, GTK_ALIGN_START);
    atk_object_set_role(gtk_widget_get_accessible(label), ATK_ROLE_NOTIFICATION);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), label);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), label, TRUE);
    gtk_widget_show(label);
    labels_.push_back(label);
    // With four kept, the fifth sentence destroys the first label, so at most four stay in the
    // overlay.
    if (labels_.size() > kSentencesKept) {
        gtk_widget_destroy(labels_.front());
        labels_.pop_front();
    }
}

}  // namespace torvane::shell
