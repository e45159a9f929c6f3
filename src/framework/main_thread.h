#pragma once
// Calls from other threads into the main thread that wait for an answer.
//
// Every window and toolkit object lives on the main thread, so a worker that needs one
// posts the work there and waits. A wait must always end: when the event loop has ended,
// queued work never runs and an asynchronous answer (a launch's completion) never comes,
// so the application fails every open call at that moment and refuses new ones. Workers
// then return and the worker pool can be joined.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/platform.h"
#include "platform/result.h"

namespace velmora::framework {

// The error every waiting call gets when the loop has ended before it was answered.
inline constexpr const char* kLoopEndedError = "The application is shutting down";
// The error when the main thread dropped the answer callback without calling it.
inline constexpr const char* kDroppedAnswerError = "The main thread dropped the call unanswered";
// The error of a wait started on the main thread, which would block the loop.
inline constexpr const char* kWaitOnMainError =
    "Cannot wait for the main thread on the main thread";

namespace detail {

// One call into the main thread. Settled once: by its answer, by the loop's end, or by its
// deadline. A call that is waited for keeps its result for the waiting thread; one that is
// not hands it to its `notify` as it settles.
class PendingCallBase {
  public:
    virtual ~PendingCallBase() = default;
    virtual void fail(const std::string& why) = 0;
};

template <class R>
class PendingCall final : public PendingCallBase {
  public:
    // Hands the result to `notify` as the call settles, instead of keeping it for a waiting
    // thread. Before the call is shared.
    void notify_with(std::function<void(Result<R>)> notify) { notify_ = std::move(notify); }

    bool settled() {
        std::lock_guard lock(mutex_);
        return done_;
    }
    // Returns false when the call was already settled (a late or second answer).
    bool settle(Result<R> result) {
        std::function<void(Result<R>)> notify;
        {
            std::lock_guard lock(mutex_);
            if (done_) return false;
            done_ = true;
            if (notify_)
                notify = std::move(notify_);
            else
                result_.emplace(std::move(result));
        }
        if (notify)
            notify(std::move(result));  // outside the lock: it may start other calls
        else
            settled_.notify_all();
        return true;
    }
    void fail(const std::string& why) override { settle(Error{why}); }

    // Waits for the settlement, or until `limit` has passed; then settles with `timeout_error`.
    Result<R> wait(std::optional<std::chrono::steady_clock::duration> limit,
                   const std::string& timeout_error) {
        std::unique_lock lock(mutex_);
        auto done = [this] { return done_; };
        if (limit) {
            if (!settled_.wait_for(lock, *limit, done)) {
                done_ = true;
                result_.emplace(Error{timeout_error});
            }
        } else {
            settled_.wait(lock, done);
        }
        return std::move(*result_);
    }

  private:
    std::mutex mutex_;
    std::condition_variable settled_;
    bool done_ = false;
    std::optional<Result<R>> result_;
    std::function<void(Result<R>)> notify_;
};

// Settles its call with kDroppedAnswerError when the last copy of the answer callback is
// destroyed without having been called.
template <class R>
struct AnswerGuard {
    explicit AnswerGuard(std::shared_ptr<PendingCall<R>> c) : call(std::move(c)) {}
    AnswerGuard(const AnswerGuard&) = delete;
    AnswerGuard& operator=(const AnswerGuard&) = delete;
    std::shared_ptr<PendingCall<R>> call;
    ~AnswerGuard() {
        if (call) call->fail(kDroppedAnswerError);
    }
};

}  // namespace detail

// The set of calls waiting for the main thread. Owned by the application.
class MainThreadCalls {
  public:
    explicit MainThreadCalls(platform::Platform& platform) : platform_(platform) {}
    // Settles whatever is still open, as the loop's end does.
    ~MainThreadCalls() { end(); }
    MainThreadCalls(const MainThreadCalls&) = delete;
    MainThreadCalls& operator=(const MainThreadCalls&) = delete;

    // Runs `start` on the main thread with an `answer` callback and waits until the callback
    // is called (once; later calls are ignored) or `limit` passes (then the call fails with
    // `timeout_error`). Fails with kLoopEndedError when the loop ends first, and with
    // kDroppedAnswerError when every copy of the callback is dropped unanswered. Off the main
    // thread only: on the main thread it fails at once with kWaitOnMainError. With a limit,
    // `start` must own what it uses: it may run after the caller stopped waiting.
    template <class R>
    Result<R> await(std::function<void(std::function<void(R)>)> start,
                    std::optional<std::chrono::steady_clock::duration> limit = std::nullopt,
                    const std::string& timeout_error = "") {
        if (platform_.on_main_thread()) return Error{kWaitOnMainError};
        auto call = std::make_shared<detail::PendingCall<R>>();
        if (!enter(call)) return Error{kLoopEndedError};
        // The posted task holds the only strong reference to the guard besides the answer
        // callbacks: a task dropped by the platform, or an answer never given, ends the wait.
        auto guard = std::make_shared<detail::AnswerGuard<R>>(call);
        platform_.post([guard, start = std::move(start)] {
            // Failed while queued (the loop ended, or the limit passed): the caller is gone.
            if (guard->call->settled()) return;
            start([guard](R value) { guard->call->settle(std::move(value)); });
        });
        guard.reset();
        Result<R> result = call->wait(limit, timeout_error);
        leave(call.get());
        return result;
    }

    // As await, without waiting: `settled` receives, exactly once, the answer or the
    // failure (kLoopEndedError, kDroppedAnswerError, or `timeout_error` once `limit` has
    // passed on the main thread's timers since `start` ran). A worker that starts a call
    // this way is free at once; nothing is held while the answer is on its way. `settled`
    // runs on the thread that settles the call: the main thread for an answer or the
    // limit, the calling thread when the loop had already ended, the thread that ends the
    // loop or drops the last copy of the answer callback otherwise. It must not block.
    // Any thread.
    template <class R>
    void begin(std::function<void(std::function<void(R)>)> start,
               std::function<void(Result<R>)> settled,
               std::optional<std::chrono::milliseconds> limit = std::nullopt,
               std::string timeout_error = "") {
        auto call = std::make_shared<detail::PendingCall<R>>();
        call->notify_with([this, raw = call.get(), settled = std::move(settled)](
                              Result<R> result) {
            leave(raw);
            settled(std::move(result));
        });
        if (!enter(call)) {
            call->fail(kLoopEndedError);
            return;
        }
        // As in await: the posted task and the answer callbacks hold the guard, so a task
        // the platform drops, or an answer never given, settles the call.
        auto guard = std::make_shared<detail::AnswerGuard<R>>(call);
        platform_.post([this, guard, start = std::move(start), limit,
                        timeout_error = std::move(timeout_error)] {
            if (guard->call->settled()) return;
            if (limit) {
                std::weak_ptr<detail::PendingCall<R>> weak = guard->call;
                platform_.start_timer(*limit, [weak, timeout_error] {
                    if (auto c = weak.lock()) c->fail(timeout_error);
                });
            }
            start([guard](R value) { guard->call->settle(std::move(value)); });
        });
    }

    // Runs `fn` on the main thread and returns its value: at once on the main thread,
    // otherwise queued behind earlier work and waited for without a bound (the loop's end
    // still ends the wait). A void `fn` yields Unit.
    template <class F>
    auto call(F fn) {
        using R = std::invoke_result_t<F>;
        using V = std::conditional_t<std::is_void_v<R>, Unit, R>;
        auto run = [fn = std::make_shared<F>(std::move(fn))]() -> V {
            if constexpr (std::is_void_v<R>) {
                (*fn)();
                return Unit{};
            } else {
                return (*fn)();
            }
        };
        if (platform_.on_main_thread()) return Result<V>(run());
        return await<V>([run](std::function<void(V)> answer) { answer(run()); });
    }

    // Runs `fn` on the main thread without waiting: at once on the main thread, otherwise
    // queued in order. Work queued after the loop ended never runs.
    void run(std::function<void()> fn) {
        if (platform_.on_main_thread())
            fn();
        else
            platform_.post(std::move(fn));
    }

    // The loop has ended: fails every waiting call and refuses new ones. Idempotent.
    void end();

  private:
    bool enter(const std::shared_ptr<detail::PendingCallBase>& call);
    void leave(const detail::PendingCallBase* call);

    platform::Platform& platform_;
    std::mutex mutex_;
    std::set<std::shared_ptr<detail::PendingCallBase>> open_;
    bool ended_ = false;
};

}  // namespace velmora::framework
