// Background tasks on a small, bounded set of worker threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace jorvalen::platform {

/// Runs posted tasks in order of posting on at most `maxThreads` workers, started when first
/// needed and kept until the pool ends. A task that blocks holds its worker; one that may block
/// for long should wait on the stop token it is given, which is requested when the pool ends.
class TaskPool {
  public:
    using Task = std::function<void(std::stop_token)>;

    explicit TaskPool(std::size_t maxThreads);
    /// Requests every worker to stop, drops the tasks not started and joins the workers.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Queues `task`; it runs on a free worker, or on a new one while the bound allows.
    void post(Task task);

    /// Workers started so far.
    std::size_t threadCount() const;

  private:
    void work(std::stop_token stop);

    const std::size_t maxThreads_;
    mutable std::mutex lock_;
    std::condition_variable_any ready_;
    std::deque<Task> queue_;             // guarded by lock_
    std::size_t idle_ = 0;               // workers waiting for a task (guarded by lock_)
    std::vector<std::jthread> workers_;  // guarded by lock_
};

}  // namespace jorvalen::platform
