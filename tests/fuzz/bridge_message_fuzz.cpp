// libFuzzer target over the page bridge's message decoding, permission check and dispatch,
// with a fake platform and a fake service set. The input's first byte picks the page URL;
// the rest is the message body, in which "@K" stands for this run's bridge key so that the
// fuzzer can get past the key check.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/command_args.h"
#include "bridge/page_bridge.h"
#include "config/app_config.h"
#include "fake_platform.h"

using namespace velmora;

namespace {

struct FuzzService : framework::Service {
    explicit FuzzService(std::string name) : Service(std::move(name)) {}
    std::optional<framework::CommandResult> handle_command(framework::App&,
                                                           const framework::CommandCall& call) override {
        bridge::CommandArgs args(call);
        if (call.command == "notify") {
            auto options = args.optional_object("options");
            if (!options) return framework::CommandResult::reject(options.error());
            return nlohmann::json(nullptr);
        }
        if (call.command == "register_listener") {
            auto event = args.required_string("event");
            if (!event) return framework::CommandResult::reject(event.error());
            auto channel = args.required_channel("handler");
            if (!channel) return framework::CommandResult::reject(channel.error());
            channel.value().send({{"event", event.value()}, {"args", call.args}});
            return nlohmann::json(nullptr);
        }
        if (call.command == "remove_active") {
            auto list = args.optional_array("notifications");
            if (!list) return framework::CommandResult::reject(list.error());
            return nlohmann::json(nullptr);
        }
        if (call.command == "is_permission_granted") return nlohmann::json(true);
        return std::nullopt;
    }
};

struct World {
    testing::FakePlatform* platform = nullptr;
    std::unique_ptr<framework::App> app;
    std::shared_ptr<testing::FakeWindow> window;
    std::shared_ptr<bridge::PageBridge> bridge;

    World() {
        auto p = std::make_unique<testing::FakePlatform>();
        platform = p.get();
        framework::AppBuilder builder(std::move(p));
        for (const char* name : {"single-instance", "autostart", "notification", "opener", "window-state"}) {
            builder.service(std::make_unique<FuzzService>(name));
        }
        app = std::move(builder.build(std::make_shared<framework::AppContext>(), 0, nullptr).value());
        platform::WindowOptions o;
        o.label = "main";
        app->create_window(o);
        window = platform->windows.back();
        auto check = std::make_shared<const bridge::PermissionCheck>(
            config::build_permissions(config::derive_addresses("velmora.chat")));
        // Inline execution keeps each input deterministic.
        bridge = bridge::PageBridge::create(*app, check, "main", "velmora://localhost/",
                                            [](std::function<void()> task) { task(); });
    }
};

const char* const kUrls[] = {
    "https://app.velmora.chat/", "velmora://localhost/", "https://www.velmora.chat/",
    "http://app.velmora.chat/", "https://app.velmora.chat@evil.test/", "",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    if (size == 0) return 0;
    world.window->view.url = kUrls[data[0] % (sizeof kUrls / sizeof kUrls[0])];
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    for (size_t at = body.find("@K"); at != std::string::npos; at = body.find("@K", at)) {
        body.replace(at, 2, world.app->bridge_key());
        at += world.app->bridge_key().size();
    }
    int answers = 0;
    world.bridge->handle_message(body, [&answers](const std::string& reply) {
        ++answers;
        // Every answer is well-formed JSON with the call's shape.
        auto j = nlohmann::json::parse(reply);
        if (!j.is_object() || !j.contains("id") || !j.contains("ok")) __builtin_trap();
    });
    world.platform->drain();
    if (answers > 1 || world.bridge->pending_calls() != 0) __builtin_trap();
    world.window->view.scripts_run.clear();
    return 0;
}
