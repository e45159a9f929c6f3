/*
 * Exercises the application framework against a fake platform: building an app from services,
 * running it through setup and exit, the thread that builds the context, the worker pool, and
 * calls from workers that the main thread has to answer. Services append to one shared log, so a
 * test reads the order of events from a single vector. The calling test thread plays the main
 * thread: it drains the platform's queue itself, and work started through std::async or the pool
 * stands for a worker. Waits on other threads mostly go through futures, which also order the
 * plain variables those threads write before the test reads them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "fake_platform.h"
#include "framework/app.h"
#include "framework/worker_pool.h"

using namespace velmora;
using velmora::testing::FakePlatform;

namespace {

// Keeps a reference to the caller's log, so the vector must be declared before the app or builder
// that owns the service and outlive it.
struct RecordingService : framework::Service {
    RecordingService(std::string name, std::vector<std::string>& log, bool fail = false)
        : Service(std::move(name)), log_(log), fail_(fail) {}
    Status initialize(framework::App&) override {
        // Logged before the failure is decided, so a service that fails still shows that it was
        // reached.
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

// The exact log proves two things: "c" is never initialised after "b" fails, and "a", already
// initialised, gets no exit call from the failed build.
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
    // The first "a" is set to fail, so a build that still initialised it would end with an error.
    // The replacement succeeds, and "init a" ahead of "init b" shows that it took the first slot
    // rather than the end of the list.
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
    // The key is held as text with two characters for each byte, so 16 bytes give 32.
    EXPECT_EQ(a.value()->bridge_key().size(), 32u);
    EXPECT_NE(a.value()->bridge_key(), b.value()->bridge_key());
}

TEST(App, RunsSetupOnceAfterInitThenExitDutiesThenReleasesResources) {
    std::vector<std::string> log;
    auto platform = std::make_unique<FakePlatform>();
    // Taken before the move, because ownership passes to the builder and then to the app. The
    // pointer is good only while one of them lives; here it is used inside the setup hook, during
    // the run.
    auto* fake = platform.get();
    framework::AppBuilder builder(std::move(platform));
    int setups = 0;
    builder.service(std::make_unique<RecordingService>("s", log)).setup([&](framework::App& app) {
        ++setups;
        EXPECT_TRUE(fake->initialised);
        // A move-only resource that reports its own release. The move constructor clears the
        // source's log pointer, so the emptied temporaries left behind by add() stay silent and
        // "released" is logged once, by the object that ends up holding the pointer.
        struct Lock {
            std::vector<std::string>* log;
            ~Lock() { if (log) log->push_back("released"); }
            Lock(std::vector<std::string>* l) : log(l) {}
            Lock(Lock&& o) noexcept : log(o.log) { o.log = nullptr; }
        };
        app.resources().add(Lock{&log});
        // Asks for the exit before the loop has started. The request is kept: run() still reports
        // ready first, then exit_requested and exit, and returns 7.
        app.exit(7);
        return ok_status();
    });
    auto app = builder.build(empty_context(), 0, nullptr);
    ASSERT_TRUE(app.ok());
    std::vector<framework::RunEvent> events;
    int code = app.value()->run([&](framework::App&, framework::RunEvent e) { events.push_back(e); });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(setups, 1);
    // Checked while the app object still exists, so "released" must come from run() itself and not
    // from the app's destructor. It follows "exit s", which means services can still use the
    // resources in on_exit.
    EXPECT_EQ(log, (std::vector<std::string>{"init s", "exit s", "released"}));
    EXPECT_EQ(events, (std::vector<framework::RunEvent>{framework::RunEvent::ready,
                                                        framework::RunEvent::exit_requested,
                                                        framework::RunEvent::exit}));
}

TEST(AppDeathTest, FailingSetupHookAbortsWithItsMessage) {
    // The app is built and run inside the lambda because a death test executes its statement in a
    // child process; the abort ends that child and the test program goes on.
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
    // The attributes are read inside the builder callback, since pthread_self() must name the
    // thread under test. Writing to the local is fine because build_context_on_thread returns only
    // with the finished context.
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
                        // An exception that left a thread's function would call std::terminate and
                        // abort. Exit code 101 with the message shows that it is caught inside the
                        // thread and turned into an orderly exit.
                        throw std::runtime_error("bad pattern");
                    }),
                ::testing::ExitedWithCode(101), "failed to build the generated context");
}

TEST(WorkerPool, RunsEveryTaskOffTheCallingThread) {
    framework::WorkerPool pool(2);
    std::atomic<int> done{0};
    std::vector<std::promise<std::thread::id>> ids(8);
    // The counter goes up before the promise is set, so once the eight futures have been read the
    // count is certain to be 8.
    for (auto& p : ids) pool.submit([&p, &done] { ++done; p.set_value(std::this_thread::get_id()); });
    for (auto& p : ids) EXPECT_NE(p.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(done.load(), 8);
}

// A worker that has just run a task stays awake a moment for the next, and is not woken for
// it: every task still runs, whether it comes while the workers linger, as they give up
// lingering, or while they sleep.
TEST(WorkerPool, TasksOneAfterAnotherAllRunWhateverTheWorkersAreDoing) {
    for (auto linger : {std::chrono::microseconds(0), std::chrono::microseconds(1),
                        std::chrono::microseconds(50), framework::WorkerPool::kLinger}) {
        framework::WorkerPool pool(2, linger);
        // Each task is waited for before the next is submitted, so the pool keeps running empty
        // and the workers keep choosing between lingering and sleeping. The longer pause comes
        // after tasks 499, 999 and so on up to 2999, six times for each linger value.
        for (int i = 0; i < 3000; ++i) {
            std::promise<void> ran;
            pool.submit([&ran] { ran.set_value(); });
            // Bounded, so a lost task fails here instead of hanging the run.
            ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)),
                      std::future_status::ready)
                << "task " << i << " with a linger of " << linger.count() << " us";
            // Every few tasks the workers have given up lingering and sleep.
            if (i % 500 == 499) std::this_thread::sleep_for(linger + std::chrono::milliseconds(2));
        }
    }
}

// A task queued behind a long one on the other worker is taken by a sleeping worker, not
// left for the busy one; and a pool that stops while its workers linger stops at once.
TEST(WorkerPool, ALingeringPoolStillRunsTasksSideBySideAndStops) {
    // The linger of 30 s is longer than the 10 s limits below, so neither check can pass merely
    // because a linger ran out.
    framework::WorkerPool pool(2, std::chrono::seconds(30));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> first_started, second_ran;
    pool.submit([&first_started, released] {
        first_started.set_value();
        released.wait();
    });
    // One worker must be inside the blocking task before the second is submitted. Otherwise the
    // second could run first and would prove nothing about running side by side.
    first_started.get_future().wait();
    pool.submit([&second_ran] { second_ran.set_value(); });
    EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    // Has to come before the shutdown: the first task blocks its worker until it is released, and
    // the pool cannot finish with a worker stuck there.
    release.set_value();
    // Both workers now linger for up to 30 s; shutdown does not wait for that.
    std::promise<void> stopped;
    // Shutdown gets a thread of its own so that the wait for it can be limited; called directly, a
    // slow stop could not be told from a hang.
    std::thread stopper([&] {
        pool.shutdown();
        stopped.set_value();
    });
    EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    stopper.join();
}

// ---- calls that wait for the main thread ----

namespace {

// Plays the main loop on this thread until `future` is ready (bounded so a fault fails the
// test instead of hanging it).
template <class T>
T drain_until_ready(FakePlatform& platform, std::future<T>& future) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        // Runs the queued tasks on the calling thread, which is what makes it the main thread for
        // these tests. The 1 ms wait in the loop condition keeps this from spinning.
        platform.drain();
        if (std::chrono::steady_clock::now() > give_up) ADD_FAILURE() << "no answer";
    }
    return future.get();
}

// Waits (bounded) until the platform has a queued task.
void wait_for_queued(FakePlatform& platform) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            // Held only for the look at the queue and let go before the sleep, so the worker can
            // get in to add its task.
            std::lock_guard lock(platform.mutex);
            if (!platform.queue.empty()) return;
        }
        // A fatal assertion needs a function returning void, and it leaves only this helper, not
        // the test that called it.
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "nothing was queued";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

TEST(MainThreadCalls, AWorkerCallRunsOnTheMainThreadAndGetsItsValue) {
    FakePlatform platform;
    framework::MainThreadCalls calls(platform);
    std::thread::id ran_on;
    auto value = std::async(std::launch::async, [&] {
        return calls.call([&] {
            ran_on = std::this_thread::get_id();
            return 42;
        });
    });
    auto result = drain_until_ready(platform, value);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), 42);
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    // On the main thread the call runs at once, nothing is queued.
    int runs = 0;
    // A callable without a result still yields a Result, holding Unit, so success and failure are
    // checked the same way. There is no drain here: a queued call would block this thread for
    // good.
    auto unit = calls.call([&] { ++runs; });
    EXPECT_TRUE(unit.ok());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(platform.queue.empty());
}

TEST(MainThreadCalls, TheLoopsEndFailsAQueuedCallWhichThenNeverRuns) {
    FakePlatform platform;
    framework::MainThreadCalls calls(platform);
    bool ran = false;
    auto value = std::async(std::launch::async, [&] { return calls.call([&] { ran = true; }); });
    // Makes sure that end() meets a call already in the queue. Without it the end could come
    // first, and this would test the late call further down instead.
    wait_for_queued(platform);
    calls.end();
    auto result = value.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), framework::kLoopEndedError);
    platform.drain();  // a platform that still ran its queue must not reach the gone caller
    EXPECT_FALSE(ran);

    // Later calls fail at once and queue nothing.
    auto late = std::async(std::launch::async, [&] { return calls.call([&] { ran = true; }); });
    ASSERT_EQ(late.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(late.get().error(), framework::kLoopEndedError);
    EXPECT_TRUE(platform.queue.empty());
    EXPECT_FALSE(ran);
}

TEST(MainThreadCalls, AsynchronousAnswersDroppedLateOrTwice) {
    using Start = std::function<void(std::function<void(int)>)>;
    struct Case {
        const char* name;
        Start start;
        std::optional<std::chrono::milliseconds> limit;
        Result<int> expected;
    };
    // Declared outside the loop so that it outlives the platform and the calls object of its own
    // round. Holding a copy is also what separates "limit passes" from "dropped": if the last copy
    // were destroyed, the wait would end with the dropped-answer error before the 50 ms were over.
    std::function<void(int)> kept;  // an answer the main thread holds and never gives
    // "dropped" has no limit, so only the destruction of the unused answer can end its wait.
    const Case cases[] = {
        {"answered", [](auto answer) { answer(7); }, std::nullopt, 7},
        {"first answer wins", [](auto answer) { answer(1); answer(2); }, std::nullopt, 1},
        {"dropped", [](auto) {}, std::nullopt, Error{framework::kDroppedAnswerError}},
        {"limit passes", [&kept](auto answer) { kept = answer; }, std::chrono::milliseconds(50),
         Error{"no answer in time"}},
    };
    for (const auto& c : cases) {
        FakePlatform platform;
        framework::MainThreadCalls calls(platform);
        auto value = std::async(std::launch::async, [&] {
            return calls.await<int>(c.start, c.limit, "no answer in time");
        });
        auto result = drain_until_ready(platform, value);
        ASSERT_EQ(result.ok(), c.expected.ok()) << c.name;
        if (result.ok())
            EXPECT_EQ(result.value(), c.expected.value()) << c.name;
        else
            EXPECT_EQ(result.error(), c.expected.error()) << c.name;
    }
    // Shows that the case with the limit really stored its answer. By now the objects it was made
    // from are gone, so calling it must not reach back into them.
    ASSERT_TRUE(kept);
    kept(3);  // a late answer after the caller gave up goes nowhere
}

TEST(MainThreadCalls, WaitingOnTheMainThreadIsRefused) {
    FakePlatform platform;
    framework::MainThreadCalls calls(platform);
    bool started = false;
    // Waiting here would block the very thread that has to run the start function, and with no
    // limit it would never end. The refusal therefore comes before anything is queued or started.
    auto result = calls.await<int>([&](auto) { started = true; });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), framework::kWaitOnMainError);
    EXPECT_FALSE(started);
    EXPECT_TRUE(platform.queue.empty());
}

TEST(MainThreadCalls, QuittingWhileAWorkerWaitsEndsTheRun) {
    framework::AppBuilder builder(std::make_unique<FakePlatform>());
    std::promise<Result<Unit>> answer;
    auto answered = answer.get_future();
    builder.setup([&](framework::App& app) -> Status {
        auto& platform = static_cast<FakePlatform&>(app.platform());
        // The worker's call is queued; the loop quits before it runs.
        app.workers().submit([&] { answer.set_value(app.main_thread().call([] {})); });
        // The setup hook runs on the main thread, so the worker's call cannot be served while this
        // waits; it is certain to be still queued when exit is requested.
        wait_for_queued(platform);
        app.exit(0);  // the loop ends with the worker's call still queued
        return ok_status();
    });
    auto app = builder.build(empty_context(), 0, nullptr);
    ASSERT_TRUE(app.ok());
    // Returns only once the worker pool has joined, which needs the waiting worker to return.
    EXPECT_EQ(app.value()->run(nullptr), 0);
    // A wait of zero: the answer must already be there when run() returns, because the worker set
    // it before the pool was joined.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto result = answered.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), framework::kLoopEndedError);
}
