/*
 * Runs submitted tasks on a few threads fed from one queue. submit queues a task and wakes a
 * worker, run takes tasks from the front, and shutdown ends the loops; mutex_ guards the queue and
 * the stop flag they share.
 */
#include "framework/worker_pool.h"

#include <pthread.h>

namespace velmora::framework {

WorkerPool::WorkerPool(unsigned threads) : size_(threads == 0 ? 1 : threads) {}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::submit(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    // Threads start with the first tasks, up to the pool's size, and then stay.
    if (threads_.size() < size_) {
        threads_.emplace_back([this] { run(); });
        pthread_setname_np(threads_.back().native_handle(), "worker");
    }
    wake_.notify_one();
}

void WorkerPool::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    // Joined without holding mutex_, which a worker needs in order to see stopping_ and return.
    // submit adds no thread once stopping_ is set.
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    std::lock_guard lock(mutex_);
    threads_.clear();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs outside the lock, so a task may itself call submit.
        task();
    }
}

}  // namespace velmora::framework
