// The Notify call's parameters: the actions, the hints and the text as the server takes them.
#include <gtk/gtk.h>

#include "platform/gtk/gtk_notifier_state.h"

namespace velmora::platform::gtk::notifier {

bool theme_has_icon(State& state, const std::string& name) {
    if (!state.theme_has_icon) {
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        state.theme_has_icon = theme && gtk_icon_theme_has_icon(theme, name.c_str());
    }
    return *state.theme_has_icon;
}

GVariant* notify_parameters(State& state, const NotificationRequest& request, guint32 replaces_id) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Servers only report a click on the body when a "default" action exists, and the user
    // expects that click to do something on every notification.
    g_variant_builder_add(&actions, "s", kBodyClickAction);
    g_variant_builder_add(&actions, "s", "Open");
    for (const auto& action : bounded_actions(request.actions)) {
        g_variant_builder_add(&actions, "s", action.id.c_str());
        g_variant_builder_add(&actions, "s", action.title.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!request.desktop_entry.empty()) {
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(request.desktop_entry.c_str()));
    }
    if (request.sound) {
        g_variant_builder_add(&hints, "{sv}", "sound-name",
                              g_variant_new_string(request.sound->c_str()));
    }
    // The picture only where the name finds nothing, else servers show it as the message's image.
    const RgbaImage* icon = request.icon_image.get();
    const bool icon_found =
        icon && !request.icon_name.empty() && theme_has_icon(state, request.icon_name);
    if (adds_app_picture(icon, icon_found, false))
        g_variant_builder_add(&hints, "{sv}", "image-data", notification_image_data(*icon));
    NotificationText text = notification_text(request.title, request.body, state.body_markup);
    return g_variant_new("(susssasa{sv}i)", request.app_name.c_str(), replaces_id,
                         request.icon_name.c_str(), text.title.c_str(), text.body.c_str(), &actions,
                         &hints, -1);
}

}  // namespace velmora::platform::gtk::notifier
