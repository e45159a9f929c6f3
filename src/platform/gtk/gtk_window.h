/*
 * Stands between one GTK top-level window and the program: setters act on the window, while the
 * static handlers turn its signals into listener events, key handler calls or stored state. The
 * handlers get the object's address as user data, so it must stay where it was made until its
 * destructor disconnects them. Sizes and positions are GTK's units times the scale factor, and are
 * divided by it on the way back.
 */
#pragma once
// A GtkWindow holding the program's one web view (gtk_web_view.h). Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gtk_web_view.h"
#include "platform/window.h"

namespace velmora::platform::gtk {

class GtkAppWindow final : public Window {
  public:
    // Throws std::runtime_error when the window or its web view cannot be made.
    GtkAppWindow(const WindowOptions& options, WebKitWebContext* context);
    ~GtkAppWindow() override;

    const std::string& label() const override { return label_; }
    void set_title(const std::string& title) override;
    void show() override;
    void hide() override;
    void unminimize() override;
    void set_focus() override;
    void set_focus_with_token(const std::string& activation_token) override;
    bool is_visible() const override;
    bool is_minimized() const override;
    bool is_maximized() const override;
    bool is_fullscreen() const override;
    bool is_decorated() const override;
    bool is_resizable() const override;
    bool can_position() const override;
    Size inner_size() const override;
    Position outer_position() const override;
    // The division by the scale is whole: at scale 2 an x of 101 moves the window to 50, which
    // reads back as 100.
    void set_outer_position(Position) override;
    void set_inner_size(Size) override;
    void maximize() override;
    void set_fullscreen(bool) override;
    void set_decorations(bool) override;
    std::vector<MonitorRect> monitors() const override;
    void add_listener(WindowListener listener) override;
    WebView& web_view() override { return *web_view_; }

    WebKitWebView* native_view() const { return web_view_->native(); }
    const DownloadDecider& download_decider() const { return web_view_->download_decider(); }

  private:
    int scale() const;
    void flush_geometry();
    void emit(WindowEvent& event);
    // Returns TRUE whether the close was prevented or not, so GTK's default handling never
    // destroys the window.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
    // Three downward deltas of 0.4 add up to 1.2, send one wheel-down and set the sum back to 0;
    // the extra 0.2 is dropped.
    static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);

    std::string label_;
    GtkWindow* window_ = nullptr;  // owned: destroyed in the destructor
    std::unique_ptr<GtkWebView> web_view_;
    KeyHandler on_key_;
    double wheel_delta_ = 0;  // smooth scrolling with Ctrl held, not yet a whole step
    std::vector<WindowListener> listeners_;
    // Changed only by the window-state signal, so is_minimized() and is_fullscreen() tell what GTK
    // last reported, not what was just requested.
    GdkWindowState state_ = GdkWindowState(0);
    Position last_position_{};
    std::optional<Position> hidden_position_;  // where a hidden window was when last shown
    Size last_size_{};
};

}  // namespace velmora::platform::gtk
