#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "fake_platform.h"
#include "framework/app.h"
#include "framework/worker_pool.h"

using namespace velmora;
using velmora::testing::FakePlatform;

namespace {

struct RecordingService : framework::Service {
    RecordingService(std::string name, std::vector<std::string>& log, bool fail = false)
        : Service(std::move(name)), log_(log), fail_(fail) {}
    Status initialize(framework::App&) override {
        log_.push_back("init " + name());
        if (fail_) return Error{"broken " + name()};
        return ok_status();
    }
    std::vector<std::string> page_scripts() const override { return {"script of " + name()}; }
    void on_exit(framework::App&) override { log_.push_back("exit " + name()); }
    std::vector<std::string>& log_;
    bool fail_;
};

struct Built {
    FakePlatform* platform;
    std::unique_ptr<framework::App> app;
};

std::shared_ptr<const framework::AppContext> empty_context() {
    return std::make_shared<framework::AppContext>();
}

}  // namespace

TEST(AppBuilder, InitialisesServicesInRegistrationOrderAndStopsAtFirstFailure) {
    std::vector<std::string> log;
    framework::AppBuilder builder(std::make_unique<FakePlatform>());
    builder.service(std::make_unique<RecordingService>("a", log))
        .service(std::make_unique<RecordingService>("b", log, true))
        .service(std::make_unique<RecordingService>("c", log));
    auto app = builder.build(empty_context(), 0, nullptr);
    ASSERT_FALSE(app.ok());
    EXPECT_EQ(app.error(), "broken b");
    EXPECT_EQ(log, (std::vector<std::string>{"init a", "init b"}));
}

TEST(AppBuilder, SameNameReplacesEarlierRegistrationKeepingItsPlace) {
    std::vector<std::string> log;
    framework::AppBuilder builder(std::make_unique<FakePlatform>());
    builder.service(std::make_unique<RecordingService>("a", log, true))
        .service(std::make_unique<RecordingService>("b", log))
        .service(std::make_unique<RecordingService>("a", log));
    auto app = builder.build(empty_context(), 0, nullptr);
    ASSERT_TRUE(app.ok());
    EXPECT_EQ(log, (std::vector<std::string>{"init a", "init b"}));
    EXPECT_EQ(app.value()->service_page_scripts(),
              (std::vector<std::string>{"script of a", "script of b"}));
}

TEST(AppBuilder, DrawsA16ByteKeyPerRun) {
    framework::AppBuilder one(std::make_unique<FakePlatform>());
    framework::AppBuilder two(std::make_unique<FakePlatform>());
    auto a = one.build(empty_context(), 0, nullptr);
    auto b = two.build(empty_context(), 0, nullptr);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value()->bridge_key().size(), 32u);
    EXPECT_NE(a.value()->bridge_key(), b.value()->bridge_key());
}

TEST(App, RunsSetupOnceAfterInitThenExitDutiesThenReleasesResources) {
    std::vector<std::string> log;
    auto platform = std::make_unique<FakePlatform>();
    auto* fake = platform.get();
    framework::AppBuilder builder(std::move(platform));
    int setups = 0;
    builder.service(std::make_unique<RecordingService>("s", log)).setup([&](framework::App& app) {
        ++setups;
        EXPECT_TRUE(fake->initialised);
        struct Lock {
            std::vector<std::string>* log;
            ~Lock() { if (log) log->push_back("released"); }
            Lock(std::vector<std::string>* l) : log(l) {}
            Lock(Lock&& o) noexcept : log(o.log) { o.log = nullptr; }
        };
        app.resources().add(Lock{&log});
        app.exit(7);
        return ok_status();
    });
    auto app = builder.build(empty_context(), 0, nullptr);
    ASSERT_TRUE(app.ok());
    std::vector<framework::RunEvent> events;
    int code = app.value()->run([&](framework::App&, framework::RunEvent e) { events.push_back(e); });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"init s", "exit s", "released"}));
    EXPECT_EQ(events, (std::vector<framework::RunEvent>{framework::RunEvent::ready,
                                                        framework::RunEvent::exit_requested,
                                                        framework::RunEvent::exit}));
}

TEST(AppDeathTest, FailingSetupHookAbortsWithItsMessage) {
    auto run = [] {
        framework::AppBuilder builder(std::make_unique<FakePlatform>());
        builder.setup([](framework::App&) -> Status { return Error{"no window for you"}; });
        auto app = builder.build(empty_context(), 0, nullptr);
        app.value()->run(nullptr);
    };
    EXPECT_DEATH(run(), "Failed to setup app: no window for you");
}

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
    size_t stack = 0;
    auto context = framework::build_context_on_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return empty_context();
    });
    EXPECT_NE(context, nullptr);
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(ContextThreadDeathTest, FailureInsideTheThreadExitsWith101) {
    EXPECT_EXIT(framework::build_context_on_thread(
                    []() -> std::shared_ptr<const framework::AppContext> {
                        throw std::runtime_error("bad pattern");
                    }),
                ::testing::ExitedWithCode(101), "failed to build the generated context");
}

TEST(WorkerPool, RunsEveryTaskOffTheCallingThread) {
    framework::WorkerPool pool(2);
    std::atomic<int> done{0};
    std::vector<std::promise<std::thread::id>> ids(8);
    for (auto& p : ids) pool.submit([&p, &done] { ++done; p.set_value(std::this_thread::get_id()); });
    for (auto& p : ids) EXPECT_NE(p.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(done.load(), 8);
}
