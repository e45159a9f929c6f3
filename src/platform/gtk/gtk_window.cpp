#include "platform/gtk/gtk_window.h"

#include <gdk/gdkkeysyms.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <memory>
#include <stdexcept>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/monitor_space.h"

namespace velmora::platform::gtk {

namespace {

GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
    if (image.width == 0 || image.rgba.size() != size_t{image.width} * image.height * 4)
        return nullptr;
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace

GtkAppWindow::GtkAppWindow(const WindowOptions& options, WebKitWebContext* context)
    : label_(options.label) {
    web_view_ = std::make_unique<GtkWebView>(options, context);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) throw std::runtime_error("failed to create the window");
    window_ = GTK_WINDOW(g_object_ref_sink(window));
    gtk_window_set_title(window_, options.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(options.inner_size.width),
                                static_cast<int>(options.inner_size.height));
    if (options.min_inner_size.width || options.min_inner_size.height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(options.min_inner_size.width);
        hints.min_height = static_cast<int>(options.min_inner_size.height);
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
#ifdef GDK_WINDOWING_X11
    // Only an X11 window places itself. GTK finds the monitor to centre on by asking for
    // the pointer, which a Wayland seat without one does not have (a GDK critical at
    // every start); the compositor places the window there anyway.
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(window)))
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
#endif
    if (GdkPixbuf* icon = pixbuf_from_rgba(options.icon)) {
        gtk_window_set_icon(window_, icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window_), web_view_->widget());
    gtk_widget_show(web_view_->widget());

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    on_key_ = options.on_key;
    // Connected before the class handler, so the program's keys come before the page's.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(web_view_->widget(), "scroll-event", G_CALLBACK(on_scroll), this);

    if (options.visible) {
        gtk_widget_show(GTK_WIDGET(window_));
        web_view_->set_visible_hint(true);
    }
    web_view_->start();
}

namespace {

platform::KeyInput key_input(const char* name, guint state) {
    state &= gtk_accelerator_get_default_mod_mask();
    return {name ? name : "", (state & GDK_CONTROL_MASK) != 0, (state & GDK_SHIFT_MASK) != 0,
            (state & GDK_MOD1_MASK) != 0};
}

}  // namespace

gboolean GtkAppWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    const guint keyval = gdk_keyval_to_lower(event->keyval);
    // Every key the program takes, Ctrl+Q included, is the program's to judge: quitting
    // goes through the application, which has to know that it is ending.
    if (!w->on_key_) return FALSE;
    return w->on_key_(key_input(gdk_keyval_name(keyval), event->state)) ? TRUE : FALSE;
}

gboolean GtkAppWindow::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    if (!w->on_key_ || !(event->state & GDK_CONTROL_MASK)) {
        w->wheel_delta_ = 0;
        return FALSE;
    }
    const char* key = nullptr;
    if (event->direction == GDK_SCROLL_UP) {
        key = "wheel-up";
    } else if (event->direction == GDK_SCROLL_DOWN) {
        key = "wheel-down";
    } else if (event->direction == GDK_SCROLL_SMOOTH) {
        // Touchpads send small deltas: one step per notch's worth.
        w->wheel_delta_ += event->delta_y;
        if (w->wheel_delta_ <= -1.0) key = "wheel-up";
        if (w->wheel_delta_ >= 1.0) key = "wheel-down";
        if (key) w->wheel_delta_ = 0;
    }
    // With Ctrl held the wheel is the program's, never the page's scroll.
    if (key) w->on_key_(key_input(key, event->state));
    return TRUE;
}

GtkAppWindow::~GtkAppWindow() {
    g_signal_handlers_disconnect_by_data(web_view_->widget(), this);
    web_view_.reset();  // first, while its widget still exists
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
        g_object_unref(window_);
    }
}

int GtkAppWindow::scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

void GtkAppWindow::set_title(const std::string& title) {
    gtk_window_set_title(window_, title.c_str());
}

void GtkAppWindow::show() {
    const bool was_visible = gtk_widget_get_visible(GTK_WIDGET(window_));
    gtk_widget_show(GTK_WIDGET(window_));
    hidden_position_.reset();
    web_view_->set_visible_hint(true);
    if (!was_visible) {
        WindowEvent event{WindowEventKind::shown};
        emit(event);
    }
}

void GtkAppWindow::hide() {
    const bool was_visible = gtk_widget_get_visible(GTK_WIDGET(window_));
    // Once unmapped, GTK answers position queries with where it would place the window
    // anew (centred), not where it was; keep the real one for as long as it is hidden.
    if (gtk_widget_get_mapped(GTK_WIDGET(window_))) hidden_position_ = outer_position();
    gtk_widget_hide(GTK_WIDGET(window_));
    web_view_->set_visible_hint(false);
    if (was_visible) {
        WindowEvent event{WindowEventKind::hidden};
        emit(event);
    }
}

void GtkAppWindow::unminimize() { gtk_window_deiconify(window_); }

void GtkAppWindow::set_focus() {
    if (!gtk_widget_get_visible(GTK_WIDGET(window_)) || is_minimized()) return;
    guint32 timestamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // Window managers refuse to raise a window for a request without a real timestamp, and
    // a handoff from a second launch carries no user event of ours to take one from.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        timestamp = gdk_x11_get_server_time(gdk_window);
#endif
    gtk_window_present_with_time(window_, timestamp);
}

void GtkAppWindow::set_focus_with_token(const std::string& activation_token) {
    if (!gtk_widget_get_visible(GTK_WIDGET(window_)) || is_minimized()) return;
    // A token is the peer's text: one that is not a plain printable string is not one the
    // desktop gave out, and the window is presented as without a token.
    bool usable = !activation_token.empty() && activation_token.size() <= 4096;
    for (unsigned char c : activation_token) usable = usable && c > 0x20 && c < 0x7f;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (usable && gdk_window) {
#ifdef GDK_WINDOWING_WAYLAND
        // GDK activates with the display's pending startup id on the next present, in
        // place of asking the compositor for a token of its own (which it only gives for
        // an input event of ours, and there is none behind a handoff).
        if (GDK_IS_WAYLAND_WINDOW(gdk_window)) {
            gdk_wayland_display_set_startup_notification_id(gdk_window_get_display(gdk_window),
                                                            activation_token.c_str());
        }
#endif
#ifdef GDK_WINDOWING_X11
        // The startup id carries the launch's user time and ends the launcher's busy
        // feedback; the present below still uses a fresh server time.
        if (GDK_IS_X11_WINDOW(gdk_window))
            gtk_window_set_startup_id(window_, activation_token.c_str());
#endif
    }
    set_focus();
}

bool GtkAppWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool GtkAppWindow::is_minimized() const { return state_ & GDK_WINDOW_STATE_ICONIFIED; }
bool GtkAppWindow::is_maximized() const {
    // Under Wayland GDK applies a new state as the compositor announces it but delivers the
    // configure event of the same change before the state event; ask the GdkWindow, so a
    // size report taken while maximising already knows it is not the size to keep.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window && gtk_widget_get_mapped(GTK_WIDGET(window_)))
        return gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_MAXIMIZED;
    return gtk_window_is_maximized(window_);
}
bool GtkAppWindow::is_fullscreen() const { return state_ & GDK_WINDOW_STATE_FULLSCREEN; }
bool GtkAppWindow::is_decorated() const { return gtk_window_get_decorated(window_); }
bool GtkAppWindow::is_resizable() const { return gtk_window_get_resizable(window_); }

bool GtkAppWindow::can_position() const {
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) return false;
#endif
    return true;
}

Size GtkAppWindow::inner_size() const {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    int s = scale();
    return {static_cast<uint32_t>(w * s), static_cast<uint32_t>(h * s)};
}

Position GtkAppWindow::outer_position() const {
    if (hidden_position_ && !gtk_widget_get_mapped(GTK_WIDGET(window_))) return *hidden_position_;
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    int s = scale();
    return {x * s, y * s};
}

void GtkAppWindow::set_outer_position(Position p) {
    if (hidden_position_) hidden_position_ = p;
    int s = scale();
    gtk_window_move(window_, p.x / s, p.y / s);
}

void GtkAppWindow::set_inner_size(Size size) {
    int s = scale();
    gtk_window_resize(window_, std::max(1, static_cast<int>(size.width) / s),
                      std::max(1, static_cast<int>(size.height) / s));
}

void GtkAppWindow::flush_geometry() {
    // A move or resize of a mapped window waits for GTK's next layout pass, while a
    // state change goes to the window manager at once; send the geometry first so the
    // manager keeps it as the size to come back to from maximised or full screen.
    if (gtk_widget_get_mapped(GTK_WIDGET(window_)))
        gtk_container_check_resize(GTK_CONTAINER(window_));
}

void GtkAppWindow::maximize() {
    flush_geometry();
    gtk_window_maximize(window_);
}

void GtkAppWindow::set_fullscreen(bool on) {
    flush_geometry();
    if (on)
        gtk_window_fullscreen(window_);
    else
        gtk_window_unfullscreen(window_);
}

void GtkAppWindow::set_decorations(bool on) { gtk_window_set_decorated(window_, on); }

std::vector<MonitorRect> GtkAppWindow::monitors() const {
    std::vector<LogicalMonitor> logical;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle r;
        gdk_monitor_get_geometry(monitor, &r);
        logical.push_back({r.x, r.y, r.width, r.height, gdk_monitor_get_scale_factor(monitor)});
    }
    // The same factor as outer_position() uses, so the two can be compared.
    return monitors_in_window_space(logical, scale());
}

void GtkAppWindow::add_listener(WindowListener listener) {
    listeners_.push_back(std::move(listener));
}

void GtkAppWindow::emit(WindowEvent& event) {
    // Copy: a listener may add listeners.
    auto listeners = listeners_;
    for (auto& l : listeners) l(event);
}

gboolean GtkAppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    WindowEvent event{WindowEventKind::close_requested};
    w->emit(event);
    if (event.prevent_close) return TRUE;
    // The program keeps its windows for its whole life; an unprevented close only hides.
    w->hide();
    return TRUE;
}

gboolean GtkAppWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    Position position = w->outer_position();
    Size size = w->inner_size();
    if (position != w->last_position_) {
        w->last_position_ = position;
        WindowEvent event{WindowEventKind::moved, position, size};
        w->emit(event);
    }
    if (size != w->last_size_) {
        w->last_size_ = size;
        WindowEvent event{WindowEventKind::resized, position, size};
        w->emit(event);
    }
    return FALSE;
}

gboolean GtkAppWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<GtkAppWindow*>(self)->state_ = event->new_window_state;
    return FALSE;
}

gboolean GtkAppWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    WindowEvent event{WindowEventKind::focused};
    static_cast<GtkAppWindow*>(self)->emit(event);
    return FALSE;
}

gboolean GtkAppWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    WindowEvent event{WindowEventKind::unfocused};
    static_cast<GtkAppWindow*>(self)->emit(event);
    return FALSE;
}

}  // namespace velmora::platform::gtk
