#include "app/main_window.h"

#include "app/lifecycle.h"
#include "app/navigation.h"
#include "bridge/page_bridge.h"
#include "bridge/page_scripts.h"
#include "config/app_config.h"

namespace velmora::app {

platform::MediaDecision decide_media(platform::MediaKind kind) {
    switch (kind) {
        case platform::MediaKind::microphone:
        case platform::MediaKind::camera:
            return platform::MediaDecision::allow;
        case platform::MediaKind::other:
            break;
    }
    return platform::MediaDecision::ask;
}

std::shared_ptr<platform::Window> create_main_window(framework::App& app, bool hidden) {
    const auto& config = app.context<config::AppConfig>();
    platform::WindowOptions options;
    options.label = kMainWindowLabel;
    options.title = config.product_name;
    options.inner_size = {1280, 820};
    options.min_inner_size = {420, 600};
    options.visible = !hidden;
    options.icon = config.window_icon;
    options.url = config.service.start_url;
    // The bridge's scripts first (the services' scripts build on them), then the services'.
    options.scripts = bridge::bridge_page_scripts(app.bridge_key());
    for (auto& script : app.service_page_scripts()) options.scripts.push_back(std::move(script));
    auto check = std::make_shared<const bridge::PermissionCheck>(config.permissions);
    options.on_message = bridge::PageBridge::create(app, std::move(check), options.label,
                                                    config.local_origin)
                             ->message_handler();
    options.decide_navigation = [&app, hosts = config.service.window_hosts](const std::string& url) {
        return decide_navigation(url, hosts, app.platform().launcher());
    };
    options.decide_media = [&app](platform::MediaKind kind) {
        // Without a main web view there is no one to grant for: let the engine ask.
        if (!app.windows().find(kMainWindowLabel)) return platform::MediaDecision::ask;
        return decide_media(kind);
    };
    return app.create_window(options);
}

}  // namespace velmora::app
