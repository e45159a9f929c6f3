/*
 * Builds the main window: one set of options is filled with scripts, page event handlers and
 * decision callbacks, and the window is created from it at the end. The bridge, page recovery and
 * downloads are made before the window and live on through the closures that share them. When a
 * document starts, stays, commits or loses its process, the capture record is updated first, then
 * the bridge, then recovery where it listens. Callbacks that need the window look it up by label
 * each time and cope with finding none.
 */
#include "app/main_window.h"

#include "app/context_menu.h"
#include "app/lifecycle.h"
#include "app/navigation.h"
#include "app/page_recovery.h"
#include "app/shortcuts.h"
#include "app/user_settings.h"
#include "bridge/page_bridge.h"
#include "bridge/page_scripts.h"
#include "config/app_config.h"
#include "config/window_icon.h"
#include "platform/paths.h"
#include "services/download/downloads.h"
#include "services/notification/notification_service.h"

namespace velmora::app {

namespace {

// Camera and microphone follow the top document: granted to the app origin's alone, and the
// title shows while they are in use.
void add_capture_rules(framework::App& app, platform::WindowOptions& options,
                       std::shared_ptr<CaptureIndicator> capture) {
    const auto& config = app.context<config::AppConfig>();
    // One record shared by the four event wrappers, which write it, and decide_media, which reads
    // it.
    auto top = std::make_shared<TopDocument>();
    // The handler already in the options is moved out and called from the wrapper, after the
    // record is updated. It may be empty, hence the test before each call.
    auto started = std::move(options.page_events.started);
    options.page_events.started = [top, started] {
        top->leaving = true;
        if (started) started();
    };
    auto stayed = std::move(options.page_events.stayed);
    options.page_events.stayed = [top, stayed] {
        top->leaving = false;
        if (stayed) stayed();
    };
    auto committed = std::move(options.page_events.committed);
    options.page_events.committed = [top, committed](const std::string& url) {
        *top = TopDocument{url, false};
        if (committed) committed(url);
    };
    auto gone = std::move(options.page_events.process_gone);
    options.page_events.process_gone = [top, gone](platform::PageGoneReason reason) {
        *top = TopDocument{};
        // Back to an empty URL, so nothing is granted between a crash and the next commit.
        if (gone) gone(reason);
    };
    options.decide_media = [&app, top,
                            host = config.web_service.window_hosts[0]](platform::MediaKind kind) {
        // Without the main web view there is no document to grant to.
        auto window = app.windows().find(kMainWindowLabel);
        if (!window) return platform::MediaDecision::deny;
        // Visibility is read at the moment of the request, into a copy: a page that loaded while
        // the window was shown is still refused once the window is hidden.
        TopDocument now = *top;
        now.shown = window->is_visible();
        return decide_capture(kind, now, host);
    };
    // A caller that passes no indicator still gets the title updates, through a private one kept
    // alive by the capture_changed closure.
    if (!capture) capture = std::make_shared<CaptureIndicator>();
    capture->watch([&app, product = config.display_name](const platform::CaptureState& state) {
        if (auto window = app.windows().find(kMainWindowLabel))
            window->set_title(capture_title(product, state));
    });
    options.capture_changed = [capture](const platform::CaptureState& state) {
        capture->update(state);
    };
}

}  // namespace

// Either shared pointer may be null. The result may be null too, so callers must check it.
std::shared_ptr<platform::Window> create_main_window(framework::App& app, bool hidden,
                                                     std::shared_ptr<CaptureIndicator> capture,
                                                     std::shared_ptr<UserSettings> settings) {
    const auto& config = app.context<config::AppConfig>();
    platform::WindowOptions options;
    options.label = kMainWindowLabel;
    options.title = config.display_name;
    options.inner_size = {1280, 820};
    options.min_inner_size = {420, 600};
    // A hidden start still creates the window and gives it the start URL; it only stays off the
    // screen until bring_main_window_forward shows it.
    options.visible = !hidden;
    options.icon = config.window_icon;
    options.url = config.web_service.start_url;
    // The bridge's scripts first (the services' scripts build on them), then the services'.
    // The key and the message handler stay in the program's private world.
    bridge::BridgeScripts bridge_scripts = bridge::bridge_scripts(app.bridge_key());
    options.private_scripts = std::move(bridge_scripts.private_world);
    options.scripts = std::move(bridge_scripts.page_world);
    for (auto& script : app.service_page_scripts()) options.scripts.push_back(std::move(script));
    // Only the app origin's documents and the program's own pages get them: the other
    // service hosts, frames and anything else a link leads to see no bridge at all.
    options.script_documents = {config.web_service.remote_origin_pattern,
                                config.local_origin + "*"};
    auto check = std::make_shared<const bridge::PermissionCheck>(config.permissions);
    auto bridge =
        bridge::PageBridge::create(app, std::move(check), options.label, config.local_origin);
    options.on_message = bridge->message_handler();

    PageRecovery::Options recovery_options;
    recovery_options.start_url = config.web_service.start_url;
    recovery_options.service_hosts = config.web_service.window_hosts;
    recovery_options.local_origin = config.local_origin;
    // Recovery is made before the window exists, so it gets a lookup instead of a web view; the
    // lookup gives null until the window is there.
    auto recovery = std::make_shared<PageRecovery>(
        app.platform(),
        [&app]() -> platform::WebView* {
            auto window = app.windows().find(kMainWindowLabel);
            return window ? &window->web_view() : nullptr;
        },
        std::move(recovery_options));
    app.platform().serve_local(
        kUnreachableScriptPath,
        [weak = std::weak_ptr<PageRecovery>(recovery)]() -> std::optional<platform::LocalResource> {
            // Held weakly, so serving this script does not keep recovery alive. The locked pointer
            // lasts until the return, which keeps the page that `shown` points into valid while
            // the script is built. With no recovery or no unreachable page, the script is built
            // from null.
            auto self = weak.lock();
            const UnreachablePage* shown =
                self && self->unreachable_page() ? &*self->unreachable_page() : nullptr;
            return platform::LocalResource{"text/javascript", unreachable_page_script(shown)};
        });
    // A new document or a dead web process ends the page the bridge's channels belong to.
    options.page_events.started = [bridge] { bridge->document_leaving(); };
    options.page_events.stayed = [bridge, recovery] {
        bridge->document_stays();
        recovery->stayed();
    };
    options.page_events.committed = [bridge, recovery](const std::string& url) {
        bridge->document_committed(url);
        recovery->committed(url);
    };
    options.page_events.main_response = [recovery](const platform::MainResponse& response) {
        recovery->main_response(response);
    };
    // The bridge lets go of the old page before recovery hears of the loss, so whatever recovery
    // does next finds the bridge already done with it.
    options.page_events.process_gone = [bridge, recovery](platform::PageGoneReason reason) {
        bridge->page_replaced();
        recovery->process_gone(reason);
    };
    options.page_events.load_failed = [recovery](const platform::LoadFailure& failure) {
        // Unlike the other page events, this one hands an answer back: recovery's.
        return recovery->load_failed(failure);
    };
    app.platform().watch_network(
        [recovery](bool available) { recovery->network_changed(available); });
    // The same host list goes to the context menu below, so a link opened from the menu is judged
    // by the same rules as a click on it.
    options.decide_navigation = [&app, hosts = config.web_service.window_hosts](
                                    const platform::NavigationRequest& request) {
        return decide_navigation(request, hosts, app.platform().launcher());
    };
    // Must follow the page event assignments above, since it wraps them. Called earlier, its
    // wrappers would be overwritten, the record would keep its empty URL, and camera and
    // microphone would be refused everywhere.
    add_capture_rules(app, options, std::move(capture));
    services::download::DownloadsOptions download_options;
    download_options.app_name = config.display_name;
    download_options.desktop_entry = config.desktop_id;
    download_options.home = platform::paths::home_dir().value_or("");
    download_options.icon_name = config.icon_name;
    download_options.icon_image = config::notification_icon();
    auto downloads = std::make_shared<services::download::Downloads>(
        app.platform().notifier(), app.platform().launcher(), std::move(download_options));
    options.decide_download = [downloads](const platform::DownloadRequest& request) {
        return downloads->begin(request);
    };
    // Settings are copied here, not moved, because the zoom step at the end still needs them.
    options.on_key = main_window_keys(app, settings);
    options.context_menu.choose = choose_context_entries;
    options.context_menu.open = [&app, hosts = config.web_service.window_hosts](
                                    platform::ContextChoice::Fate fate, const std::string& url) {
        auto window = app.windows().find(kMainWindowLabel);
        if (!window) return;
        open_from_context_menu(fate, url, window->web_view(), hosts, app.platform().launcher());
    };
    // The page's and its service worker's notifications, through the notification service.
    if (auto* notifications = app.service<services::NotificationService>("notification"))
        notifications->attach_to_window(options);
    // Every callback has to be in the options by this point.
    auto window = app.create_window(options);
    // A saved zoom of 1.25 is applied to the new view; 1.0 is the engine's own default and needs
    // no call.
    if (window && settings && settings->zoom() != 1.0)
        window->web_view().set_zoom(settings->zoom());
    return window;
}

}  // namespace velmora::app
