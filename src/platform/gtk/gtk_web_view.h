#pragma once
// The WebKitWebView of a window and the rules it is held to: its settings and page
// scripts, the bridge's message handler, navigation and permission decisions, and how a
// failed load or a lost web process is reported. Main thread only.
//
// One class in five files: gtk_web_view.cpp (settings, scripts, the bridge's message handler),
// gtk_web_view_policy.cpp (navigation, new windows, permissions, the engine's defaults),
// gtk_web_view_context_menu.cpp, gtk_web_view_notifications.cpp and gtk_web_view_load.cpp
// (load reports).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/gtk/document_origin.h"
#include "platform/window.h"

namespace velmora::platform::gtk {

// The engine's strings (addresses, titles) may be null; as text that is "".
inline std::string text_or_empty(const char* text) { return text ? text : ""; }

class GtkWebView final : public WebView {
  public:
    // Throws std::runtime_error when the view cannot be made. The view is not in a widget
    // tree yet: the window adds widget() to itself, then calls start().
    GtkWebView(const WindowOptions& options, WebKitWebContext* context);
    ~GtkWebView() override;
    GtkWebView(const GtkWebView&) = delete;
    GtkWebView& operator=(const GtkWebView&) = delete;

    // Loads the options' first URL, if any.
    void start();

    std::string current_url() const override;
    void load_url(const std::string& url) override;
    void evaluate_script(const std::string& script) override;
    void set_visible_hint(bool visible) override;
    void reload() override;
    void set_zoom(double level) override;
    double zoom() const override;

    GtkWidget* widget() const { return GTK_WIDGET(view_); }
    WebKitWebView* native() const { return view_; }
    const DownloadDecider& download_decider() const { return options_.decide_download; }

  private:
    void add_page_scripts(WebKitUserContentManager* content);
    void connect_page_events();
    void connect_capture_state();
    void decide_engine_defaults();
    // The engine's notifications of this view's pages go to WindowOptions::show_notification.
    void connect_notifications();
    // The main frame's load ended, with or without a new document.
    void main_frame_load_ended(bool committed);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer self);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue*,
                                      WebKitScriptMessageReply*, gpointer self);

    WindowOptions options_;
    bool shown_ = false;               // as the window last said
    std::string program_load_;         // the address load_url asked for, until it is decided
    bool main_frame_loading_ = false;  // between the main frame's load start and its commit
    // The main frame document's origin, for the documents that get the program's scripts.
    std::unique_ptr<DocumentOriginWatch> document_origin_;
    WebKitWebView* view_ =
        nullptr;  // one reference of ours; the window's widget tree holds another
};

}  // namespace velmora::platform::gtk
