#pragma once
// A small fixed pool of worker threads for page commands and other background work.
// Threads start on first use; tasks run in no particular order.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::framework {

class WorkerPool {
  public:
    // How long a worker that ran out of tasks keeps looking for the next one before it
    // sleeps: page calls come in runs, and a worker that is still awake takes the next call
    // without the futex wake and the scheduler's latency a sleeping one costs (measured in
    // docs/BRIDGE_AND_START_COST.md). Only after a task: an idle pool never spins.
    static constexpr std::chrono::microseconds kLinger{300};

    explicit WorkerPool(unsigned threads = 2, std::chrono::microseconds linger = kLinger);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> task);
    // Lets running tasks finish, drops queued ones, joins the threads.
    void shutdown();

  private:
    void run();
    // After a task: waits without sleeping, for at most the linger time, until another task
    // is queued or the pool stops.
    void linger();

    unsigned size_;
    std::chrono::microseconds linger_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    // Both written under the lock; read without it by lingering workers.
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> queued_{0};
    // Workers lingering now; a submit wakes a sleeper only for tasks they cannot take.
    std::atomic<unsigned> lingering_{0};
};

}  // namespace velmora::framework
