#pragma once
// A page bridge over the fake platform, in front of the services a test hands it: a call is
// written as the bridge's page script writes it and answered as the page would see it. A
// service's commands are tested through the bridge with this harness alone.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/page_bridge.h"
#include "config/app_config.h"
#include "fake_platform.h"

namespace velmora::testing {

struct BridgeHarness {
    // Registers the services under test.
    using AddServices = std::function<void(framework::AppBuilder&)>;

    FakePlatform* platform = nullptr;
    std::unique_ptr<framework::App> app;
    std::shared_ptr<FakeWindow> window;
    std::shared_ptr<bridge::PageBridge> bridge;
    std::string doc;  // the document the calls come from
    // That document's origin as its private world read it: the one its address gives it.
    std::string origin;
    std::vector<std::string> replies;
    std::vector<std::thread::id> reply_threads;

    // The main window shows `url`, which the engine committed; the bridge serves the window
    // `bridge_label` under the program's own grants.
    explicit BridgeHarness(const AddServices& add_services,
                           std::string url = "https://app.velmora.chat/",
                           bridge::Executor executor = nullptr, std::string bridge_label = "main") {
        auto p = std::make_unique<FakePlatform>();
        platform = p.get();
        framework::AppBuilder builder(std::move(p));
        if (add_services) add_services(builder);
        // The program's own configuration: the services read their identity from it.
        app = std::move(builder.build(config::build_app_config(), 0, nullptr).value());
        platform::WindowOptions o;
        o.label = "main";
        o.url = url;
        app->create_window(o);
        window = platform->windows.back();
        auto check = std::make_shared<const bridge::PermissionCheck>(
            config::build_permissions(config::derive_addresses("velmora.chat")));
        bridge = bridge::PageBridge::create(*app, check, bridge_label, "velmora://localhost/",
                                            std::move(executor));
        doc = o.url;
        origin = bridge::address_origin(doc);
        bridge->document_committed(doc);
    }
    // One service under test.
    explicit BridgeHarness(std::unique_ptr<framework::Service> service,
                           std::string url = "https://app.velmora.chat/")
        : BridgeHarness(
              [&service](framework::AppBuilder& builder) {
                  if (service) builder.service(std::move(service));
              },
              std::move(url)) {}
    ~BridgeHarness() { app->workers().shutdown(); }
    BridgeHarness(const BridgeHarness&) = delete;
    BridgeHarness& operator=(const BridgeHarness&) = delete;

    // A call as the bridge's page script in document `doc` writes it: the key first.
    std::string message(uint64_t id, const std::string& cmd,
                        const nlohmann::json& args = nlohmann::json::object(),
                        const std::string* key = nullptr) const {
        return "{\"key\":" + nlohmann::json(key ? *key : app->bridge_key()).dump() +
               ",\"doc\":" + nlohmann::json(doc).dump() +
               ",\"origin\":" + nlohmann::json(origin).dump() + ",\"id\":" + std::to_string(id) +
               ",\"cmd\":" + nlohmann::json(cmd).dump() + ",\"args\":" + args.dump() + "}";
    }
    void post(const std::string& body) {
        bridge->handle_message(body, [this](const std::string& reply) {
            replies.push_back(reply);
            reply_threads.push_back(std::this_thread::get_id());
        });
    }
    // Runs main-thread work until no call waits for its service.
    void settle() {
        for (int i = 0; i < 20000; ++i) {
            platform->drain();
            if (bridge->pending_calls() == 0) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        platform->drain();
    }
    nlohmann::json only_reply() const {
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? nlohmann::json() : nlohmann::json::parse(replies.front());
    }
    // Makes one call and returns its answer: {"id", "ok", "value"} or {"id", "ok", "error"}.
    nlohmann::json call(const std::string& cmd,
                        const nlohmann::json& args = nlohmann::json::object()) {
        replies.clear();
        reply_threads.clear();
        post(message(1, cmd, args));
        settle();
        return only_reply();
    }
};

}  // namespace velmora::testing
