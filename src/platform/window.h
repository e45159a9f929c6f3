#pragma once
// A top-level window with one web view. Created by Platform::create_window; the platform
// keeps it alive until exit. All methods are main-thread only.
#include <functional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/tray.h"
#include "platform/web_view.h"

namespace velmora::platform {

// A key press, or a turn of the wheel, in the window, reported before the page sees it.
struct KeyInput {
    // The key's name, as X11 keysyms spell them, lower case for letters: "w", "plus",
    // "equal", "minus", "0", "KP_Add", "F11". A wheel turn is "wheel-up" or "wheel-down".
    std::string key;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};
// True when the program took the key; false lets it through to the page.
using KeyHandler = std::function<bool(const KeyInput&)>;

struct WindowOptions {
    std::string label;
    std::string title;
    Size inner_size;      // logical points
    Size min_inner_size;  // logical points; zero means none
    bool visible = true;
    RgbaImage icon;                    // may be empty
    std::string url;                   // loaded as soon as the web view exists
    std::vector<std::string> scripts;  // injected at document start, top frame, before page scripts
    // The same, but run in a script world of the program's own that no page script and no
    // frame can enter; only scripts there see the message handler of `on_message`.
    std::vector<std::string> private_scripts;
    // The documents `scripts` go into, as URL patterns ("https://app.example.org/*",
    // "velmora://localhost/*"); no other document gets them. Empty: none at all.
    std::vector<std::string> script_documents;
    MessageHandler on_message;  // page bridge transport: reachable from `private_scripts` only
    NavigationDecider decide_navigation;
    MediaDecider decide_media;
    CaptureWatcher capture_changed;  // null: nobody is told
    PageEvents page_events;
    DownloadDecider decide_download;  // null: the window's downloads are cancelled
    KeyHandler on_key;                // null: every key goes to the page
    ContextMenuRules context_menu;    // empty: no right-click menu
    // The page's notifications (the web's Notification API). Null: refused, as is any page
    // whose origin the platform was not told to allow (Platform::allow_notifications).
    NotificationShower show_notification;
    // Whether documents of `origin` ("https://app.example.org", as the engine names it) may
    // notify, for a page's navigator.permissions.query(): true "granted", false "prompt",
    // as Notification.permission reads "default" there. Null: none may. A page's
    // Notification.requestPermission() that reaches the engine is always denied.
    std::function<bool(const std::string& origin)> notification_permission;
};

// shown and hidden: the window became visible or invisible through show() or hide(), also
// when the window layer hides it after an unprevented close; reported after the change.
enum class WindowEventKind { close_requested, moved, resized, focused, unfocused, destroyed,
                             shown, hidden };

struct WindowEvent {
    WindowEvent(WindowEventKind k, Position p = {}, Size s = {}) : kind(k), position(p), size(s) {}
    WindowEventKind kind;
    Position position;  // moved: new outer position
    Size size;          // resized: new inner size
    // close_requested: set by a listener to keep the window open.
    bool prevent_close = false;
};

using WindowListener = std::function<void(WindowEvent&)>;

class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual void set_title(const std::string& title) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void unminimize() = 0;
    // Raises the window and gives it the keyboard focus, as the desktop allows.
    virtual void set_focus() = 0;
    // The same on behalf of a request the desktop vouched for: `activation_token` is what
    // a launcher, tray host or notification server handed over with it (an xdg-activation
    // token on Wayland, a startup id on X11). Under Wayland a window may take the focus
    // only with such a token. An empty or unusable token is the same as set_focus(). The
    // token is secret to the session: never log it.
    virtual void set_focus_with_token(const std::string& activation_token) = 0;

    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_fullscreen() const = 0;
    virtual bool is_decorated() const = 0;
    virtual bool is_resizable() const = 0;

    // False where the window system keeps window positions to itself (Wayland): there
    // outer_position() tells nothing and set_outer_position() does nothing.
    virtual bool can_position() const = 0;

    // Physical pixels.
    virtual Size inner_size() const = 0;
    virtual Position outer_position() const = 0;
    virtual void set_outer_position(Position) = 0;
    virtual void set_inner_size(Size) = 0;
    virtual void maximize() = 0;
    virtual void set_fullscreen(bool) = 0;
    virtual void set_decorations(bool) = 0;
    virtual std::vector<MonitorRect> monitors() const = 0;

    virtual void add_listener(WindowListener) = 0;
    virtual WebView& web_view() = 0;
};

}  // namespace velmora::platform
