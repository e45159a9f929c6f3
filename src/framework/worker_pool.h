#pragma once
// A small fixed pool of worker threads for page commands and other background work.
// Threads start on first use; tasks run in no particular order.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::framework {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads = 2);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> task);
    // Lets running tasks finish, drops queued ones, joins the threads.
    void shutdown();

private:
    void run();

    unsigned size_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

}  // namespace velmora::framework
