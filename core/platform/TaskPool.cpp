#include "platform/TaskPool.h"

#include <algorithm>
#include <utility>

namespace jorvalen::platform {

TaskPool::TaskPool(std::size_t maxThreads) : maxThreads_(std::max<std::size_t>(maxThreads, 1)) {}

TaskPool::~TaskPool() {
    std::vector<std::jthread> workers;
    {
        std::lock_guard guard(lock_);
        queue_.clear();
        workers.swap(workers_);
    }
    // Ask all first, so a task blocked on its token ends while the others are joined.
    for (std::jthread& worker : workers) worker.request_stop();
    for (std::jthread& worker : workers) worker.join();
}

void TaskPool::post(Task task) {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(task));
    // Idle workers still count until they wake, so a burst of posts starts as many as it needs.
    if (queue_.size() > idle_ && workers_.size() < maxThreads_) {
        workers_.emplace_back([this](std::stop_token stop) { work(std::move(stop)); });
        return;
    }
    ready_.notify_one();
}

std::size_t TaskPool::threadCount() const {
    std::lock_guard guard(lock_);
    return workers_.size();
}

void TaskPool::work(std::stop_token stop) {
    std::unique_lock lock(lock_);
    while (true) {
        ++idle_;
        const bool ready = ready_.wait(lock, stop, [this] { return !queue_.empty(); });
        --idle_;
        if (!ready) return;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task(stop);
        task = nullptr;  // release what the task holds before waiting again
        lock.lock();
        if (stop.stop_requested()) return;
    }
}

}  // namespace jorvalen::platform
