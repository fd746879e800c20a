#include "shell/announcer.hpp"

#include <string>

namespace torvane::shell {

GtkWidget* Announcer::wrap(GtkWidget* content) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content);
    label_ = gtk_label_new("");
    gtk_widget_set_opacity(label_, 0.0);
    gtk_widget_set_halign(label_, GTK_ALIGN_START);
    gtk_widget_set_valign(label_, GTK_ALIGN_START);
    gtk_widget_set_no_show_all(label_, TRUE);
    atk_object_set_role(gtk_widget_get_accessible(label_), ATK_ROLE_NOTIFICATION);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), label_);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), label_, TRUE);
    return overlay;
}

void Announcer::announce(std::string_view sentence) {
    if (!label_ || sentence.empty()) return;
    std::string text(sentence.substr(0, kMaxSentenceBytes));
    // A cut inside a character would leave text GTK refuses; it ends at the last whole one.
    const char* end = nullptr;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) text.resize(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) return;
    gtk_widget_hide(label_);
    gtk_label_set_text(GTK_LABEL(label_), text.c_str());
    gtk_widget_show(label_);
}

}  // namespace torvane::shell
