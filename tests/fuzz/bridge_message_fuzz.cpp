// libFuzzer target over the page bridge's message decoding, permission check and dispatch,
// down into the program's own services and their argument readers, on the fake platform.
// The input's first byte picks the committed document's URL; the rest is the message body,
// in which "@K" stands for this run's bridge key, "@D" for that URL and "@O" for the origin
// that URL gives, so that the fuzzer can get past the key, document and origin checks.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bridge/page_bridge.h"
#include "config/app_config.h"
#include "fake_platform.h"
#include "services/program_services.h"

using namespace velmora;

namespace {

// The single-instance service owns a socket and a lock and has no page commands: a service
// of the same name keeps the registration order without touching the runtime directory.
struct NoPageCommands : framework::Service {
    using Service::Service;
};

// Whatever an admitted call makes a service write lands in a directory of the run's own.
void use_private_home() {
    char name[] = "/tmp/velmora-fuzz-XXXXXX";
    if (!::mkdtemp(name)) {
        std::perror("mkdtemp");
        std::abort();
    }
    const std::string home = name;
    for (const auto& [variable, under] : {std::pair{"HOME", ""},
                                          {"XDG_CONFIG_HOME", "/.config"},
                                          {"XDG_DATA_HOME", "/.local/share"},
                                          {"XDG_CACHE_HOME", "/.cache"},
                                          {"XDG_RUNTIME_DIR", "/run"}}) {
        std::filesystem::create_directories(home + under);
        ::setenv(variable, (home + under).c_str(), 1);
    }
}

struct World {
    testing::FakePlatform* platform = nullptr;
    std::unique_ptr<framework::App> app;
    std::shared_ptr<testing::FakeWindow> window;
    std::shared_ptr<bridge::PageBridge> bridge;

    World() {
        use_private_home();
        auto p = std::make_unique<testing::FakePlatform>();
        platform = p.get();
        framework::AppBuilder builder(std::move(p));
        services::add_program_services(builder,
                                       std::make_unique<NoPageCommands>("single-instance"));
        app = std::move(
            builder
                .build(std::shared_ptr<const framework::AppContext>(config::build_app_config()), 0,
                       nullptr)
                .value());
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
    "https://app.velmora.chat/",           "velmora://localhost/",
    "https://www.velmora.chat/",           "http://app.velmora.chat/",
    "https://app.velmora.chat@evil.test/", "",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    if (size == 0) return 0;
    const std::string url = kUrls[data[0] % (sizeof kUrls / sizeof kUrls[0])];
    world.bridge->document_committed(url);
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const auto& [mark, text] :
         {std::pair<std::string, std::string>{"@K", world.app->bridge_key()},
          std::pair<std::string, std::string>{"@D", url},
          std::pair<std::string, std::string>{"@O", bridge::address_origin(url)}}) {
        for (size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at)) {
            body.replace(at, 2, text);
            at += text.size();
        }
    }
    int answers = 0;
    // Every answer is well-formed JSON with the call's shape, and answers a call that was
    // made: only a call that carries a numeric id is ever answered, with that id. A batch's
    // reply holds such answers for its own calls (the document is new for every input).
    const auto sent = nlohmann::json::parse(body, nullptr, false);
    const bool batch = sent.is_object() && sent.contains("calls");
    auto check_answer = [](const nlohmann::json& answer, const nlohmann::json& call) {
        if (!answer.is_object() || !answer.contains("id") || !answer.contains("ok"))
            __builtin_trap();
        if (!call.is_object() || !call.contains("id") || !call["id"].is_number() ||
            !(call["id"] == answer["id"]))
            __builtin_trap();
    };
    world.bridge->handle_message(body, [&](const std::string& reply) {
        ++answers;
        auto j = nlohmann::json::parse(reply);
        if (!batch) {
            check_answer(j, sent);
            return;
        }
        if (!j.is_object() || !j["more"].is_boolean() || !j["answers"].is_array())
            __builtin_trap();
        for (const auto& answer : j["answers"]) {
            bool found = false;
            for (const auto& call : sent["calls"]) {
                if (call.is_object() && call.contains("id") && call["id"] == answer["id"]) {
                    check_answer(answer, call);
                    found = true;
                    break;
                }
            }
            if (!found) __builtin_trap();
        }
    });
    world.platform->drain();
    if (answers > 1 || world.bridge->pending_calls() != 0) __builtin_trap();
    world.window->view.scripts_run.clear();
    {
        // Posted notifications only pile up here; the services keep their own tables.
        std::lock_guard lock(world.platform->notifier_.mutex);
        world.platform->notifier_.posted.clear();
    }
    return 0;
}
