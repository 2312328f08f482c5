// Independent tasks shared out among threads in a fixed assignment (std::thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace kivron {

// The number of workers run_tasks uses: `threads`, at least 1, at most one per task.
inline std::size_t task_workers(std::size_t tasks, std::uint32_t threads) {
    const std::size_t t = threads == 0 ? 1 : threads;
    return t < tasks ? t : (tasks == 0 ? 1 : tasks);
}

// Runs task(k, w) for k = 0 .. tasks-1 on the workers, task k on worker w = k % workers (w for
// scratch space of the worker's own). The caller's tasks write disjoint results, so the outcome
// does not depend on the number of threads.
template <class Task>
void run_tasks(std::size_t tasks, std::uint32_t threads, Task&& task) {
    const std::size_t t = task_workers(tasks, threads);
    if (t <= 1) {
        for (std::size_t k = 0; k < tasks; ++k)
            task(k, std::size_t{0});
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(t - 1);
    for (std::size_t w = 1; w < t; ++w) {
        pool.emplace_back([&task, w, t, tasks] {
            for (std::size_t k = w; k < tasks; k += t)
                task(k, w);
        });
    }
    for (std::size_t k = 0; k < tasks; k += t)
        task(k, std::size_t{0});
    for (std::thread& th : pool)
        th.join();
}

}  // namespace kivron
