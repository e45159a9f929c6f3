#pragma once
// The desktop's light or dark choice, read from the settings portal
// (org.freedesktop.portal.Settings, org.freedesktop.appearance color-scheme) and followed
// while the program runs. It is applied through the toolkit's prefer-dark setting, which
// the windows, their menus and dialogs, and the web views' prefers-color-scheme all follow;
// platform/color_scheme.h decides. Main thread only.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/color_scheme.h"

namespace velmora::platform::gtk {

class PortalColorScheme {
  public:
    // Starts asking at once, without waiting: the session bus, then the portal. May be made
    // before gtk_init; the answers are handled by the main loop.
    PortalColorScheme();
    ~PortalColorScheme();
    PortalColorScheme(const PortalColorScheme&) = delete;
    PortalColorScheme& operator=(const PortalColorScheme&) = delete;

    // Right after gtk_init: notes the theme's settings as loaded, before anything of ours
    // changes them, and applies an answer that is already in.
    void attach_to_toolkit();

    // Calls `then` once, when the portal's first answer is applied, or it is known that
    // there is none (no bus, no portal, no such setting), or `limit` after this call,
    // whichever comes first; at once when that has already happened. One caller.
    void when_settled(std::chrono::milliseconds limit, std::function<void()> then);

  private:
    struct Call;
    struct Link;
    void read(bool read_one);
    void heard(std::optional<int64_t> portal_value);
    void apply();
    void settle();
    static void on_first_read(GObject*, GAsyncResult*, gpointer);
    static void on_read(GObject*, GAsyncResult*, gpointer call);
    static void on_setting_changed(GDBusConnection*, const char*, const char*, const char*,
                                   const char*, GVariant* parameters, gpointer self);
    static void on_portal_appeared(GDBusConnection*, const char*, const char*, gpointer self);
    static void on_portal_vanished(GDBusConnection*, const char*, gpointer self);

    GCancellable* cancellable_;          // cancelled when this goes: late answers are dropped
    std::shared_ptr<Link> link_;         // the signal handler's way to this, cleared when it goes
    GDBusConnection* bus_ = nullptr;     // one reference of ours
    guint subscription_ = 0;
    guint name_watch_ = 0;
    bool portal_went_away_ = false;      // not answering since the last read: ask when back
    bool changes_heard_ = false;         // SettingChanged came at least once
    platform::DesktopColorScheme desktop_ = platform::DesktopColorScheme::unknown;
    bool attached_ = false;
    bool loaded_prefer_dark_ = false;    // the user's own setting, before ours
    bool overridden_ = false;            // the prefer-dark setting holds a value of ours
    bool settled_ = false;
    guint deadline_ = 0;
    std::function<void()> on_settled_;
};

}  // namespace velmora::platform::gtk
