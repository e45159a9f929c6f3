/*
 * Runs queued closures on threads that submit starts one at a time until the pool has its size.
 * Each thread loops in run: it takes a task under mutex_, runs it unlocked, then spins in linger
 * before sleeping on wake_. queued_ mirrors tasks_.size() so that a spinning worker can look for
 * work without the lock. shutdown sets stopping_, which ends the loops, and joins the threads.
 */
#include "framework/worker_pool.h"

#include <pthread.h>

namespace velmora::framework {

WorkerPool::WorkerPool(unsigned threads, std::chrono::microseconds linger)
    : size_(threads == 0 ? 1 : threads), linger_(linger) {}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::submit(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    queued_.store(tasks_.size(), std::memory_order_release);
    // Threads start with the first tasks, up to the pool's size, and then stay.
    if (threads_.size() < size_) {
        threads_.emplace_back([this] { run(); });
        pthread_setname_np(threads_.back().native_handle(), "worker");
    }
    // A lingering worker takes the task without being woken; the lock orders this read
    // after a lingering worker's decision to sleep (it stops lingering before it locks).
    if (tasks_.size() > lingering_.load(std::memory_order_acquire)) wake_.notify_one();
}

void WorkerPool::shutdown() {
    {
        std::lock_guard lock(mutex_);
        // A repeated call returns here, as when the destructor runs after an explicit shutdown.
        if (stopping_ && threads_.empty()) return;
        stopping_.store(true, std::memory_order_release);
        tasks_.clear();
        queued_.store(0, std::memory_order_release);
    }
    wake_.notify_all();
    // Joined without holding mutex_: a worker has to take it again to see stopping_ and return.
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    std::lock_guard lock(mutex_);
    threads_.clear();
}

void WorkerPool::linger() {
    if (linger_.count() <= 0) return;
    lingering_.fetch_add(1, std::memory_order_acq_rel);
    const auto until = std::chrono::steady_clock::now() + linger_;
    for (unsigned spins = 0;; ++spins) {
        if (queued_.load(std::memory_order_acquire) > 0 ||
            stopping_.load(std::memory_order_acquire))
            break;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        // The clock is read on one spin in 32 (31, 63 and so on), which keeps the loop cheap.
        if (spins % 32 == 31) {
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::yield();
        }
    }
    lingering_.fetch_sub(1, std::memory_order_acq_rel);
}

void WorkerPool::run() {
    bool after_task = false;
    for (;;) {
        if (after_task) linger();
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            queued_.store(tasks_.size(), std::memory_order_release);
        }
        // Runs outside the lock, so submit and the other workers go on meanwhile. An exception
        // leaving the task would end the process.
        task();
        after_task = true;
    }
}

}  // namespace velmora::framework
