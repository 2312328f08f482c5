// The worker pool: every task runs once, on a worker of its own at a time; a chain's links in
// order; whatever the number of workers.
#include "workers/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kivron {
namespace {

TEST(WorkerPool, TasksRunOnceEachOnAWorkerOfItsOwn) {
    for (const std::size_t workers : {1u, 3u, 8u}) {
        WorkerPool pool;
        start_pool(pool, workers);
        // Fewer tasks than workers too: the workers beyond task_workers must take none, as the
        // callers' scratch space is sized by it.
        for (const std::size_t tasks : {0u, 1u, 2u, 7u, 100u})
            for (int round = 0; round < 10; ++round) {
                std::vector<std::atomic<int>> runs(tasks);
                std::vector<std::atomic<bool>> busy(workers);
                std::atomic<bool> shared{false}, beyond{false};
                run_tasks(pool, tasks, [&](std::size_t k, std::size_t w) {
                    if (w >= task_workers(pool, tasks)) {
                        beyond = true;
                        return;
                    }
                    // A worker's scratch space is its own only if no two tasks hold w at once.
                    if (busy[w].exchange(true)) shared = true;
                    std::this_thread::sleep_for(std::chrono::microseconds(k % 5 == 0 ? 100 : 20));
                    ++runs[k];
                    busy[w] = false;
                });
                for (std::size_t k = 0; k < tasks; ++k)
                    EXPECT_EQ(runs[k].load(), 1) << workers << " workers, task " << k;
                EXPECT_FALSE(shared) << workers << " workers, " << tasks << " tasks";
                EXPECT_FALSE(beyond) << workers << " workers, " << tasks << " tasks";
            }
        // The workers take tasks: the first task waits (10 s at most) until a task has run on
        // another worker, which only a worker that takes tasks of the set can do.
        if (workers > 1) {
            std::atomic<std::size_t> first{workers};
            std::atomic<bool> other{false};
            run_tasks(pool, 100, [&](std::size_t, std::size_t w) {
                std::size_t none = workers;
                if (first.compare_exchange_strong(none, w)) {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (!other && std::chrono::steady_clock::now() < until)
                        std::this_thread::yield();
                } else if (w != first) {
                    other = true;
                }
            });
            EXPECT_TRUE(other) << workers << " workers";
        }
        stop_pool(pool);
    }
}

TEST(WorkerPool, ChainsRunEachLinkOnceInOrder) {
    for (const std::size_t workers : {1u, 3u, 8u})
        for (const std::size_t chains : {1u, 5u, 20u})
            for (const std::size_t links : {1u, 4u}) {
                WorkerPool pool;
                start_pool(pool, workers);
                // Per chain the links in the order they ran, and the thread of each: a link
                // appended while the one before still runs would race, and show here as a
                // repeat, a gap or a swap.
                std::vector<std::vector<std::size_t>> ran(chains);
                std::vector<std::vector<std::thread::id>> by(chains);
                for (int round = 0; round < 3; ++round) {
                    for (auto& r : ran)
                        r.clear();
                    run_chains(pool, chains, links, [&](std::size_t k, std::size_t c) {
                        // Uneven links, so that a chain's next link is often handed out before its
                        // last one has returned.
                        if ((k + c) % 3 == 0)
                            std::this_thread::sleep_for(std::chrono::microseconds(200));
                        ran[k].push_back(c);
                        by[k].push_back(std::this_thread::get_id());
                    });
                    for (std::size_t k = 0; k < chains; ++k) {
                        std::vector<std::size_t> expected(links);
                        for (std::size_t c = 0; c < links; ++c)
                            expected[c] = c;
                        EXPECT_EQ(ran[k], expected)
                            << workers << " workers, " << chains << " chains, chain " << k;
                    }
                }
                stop_pool(pool);
            }
}

}  // namespace
}  // namespace kivron
