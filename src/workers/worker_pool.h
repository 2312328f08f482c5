// Independent tasks shared out among the persistent workers of a pool (std::thread), each task to
// whichever worker is free, the workers waiting for a while and then sleeping on a condition
// variable between one set of tasks and the next.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace kivron {

// The workers of a pool: the caller's thread is worker 0, `threads` hold workers 1 .. size - 1.
// Between two calls of run_tasks they watch `generation` for a while (the next set of an
// iteration usually follows within microseconds, and waking a sleeping thread takes longer than
// that), then sleep on `start`; the caller likewise watches `pending` and then sleeps on `done`
// until every worker has run its share. The set's fields are written under the mutex before
// `generation` moves on.
struct WorkerPool {
    std::size_t size = 1;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable start, done;
    std::atomic<std::uint64_t> generation{0};  // counts the sets of tasks handed out
    std::atomic<std::size_t> pending{0};       // workers still running the current set
    std::atomic<bool> stopping{false};
    // The current set: call(context, k, w) for every k below tasks, each taken from `next` by
    // one of workers 0 .. workers - 1.
    void (*call)(void*, std::size_t, std::size_t) = nullptr;
    void* context = nullptr;
    std::size_t tasks = 0, workers = 1;
    std::atomic<std::size_t> next{0};
};

// Runs the current set's tasks that worker w takes, until none is left.
inline void take_tasks(WorkerPool& pool, void (*call)(void*, std::size_t, std::size_t),
                       void* context, std::size_t tasks, std::size_t w) {
    for (;;) {
        const std::size_t k = pool.next.fetch_add(1, std::memory_order_relaxed);
        if (k >= tasks) return;
        call(context, k, w);
    }
}

// Checks `ready` up to POOL_SPINS times, yielding the processor in between; true when it held.
inline constexpr int POOL_SPINS = 2000;

template <class Ready>
bool spin_until(Ready&& ready) {
    for (int n = 0; n < POOL_SPINS; ++n) {
        if (ready()) return true;
        std::this_thread::yield();
    }
    return ready();
}

inline void pool_worker(WorkerPool& pool, std::size_t w) {
    std::uint64_t seen = 0;
    auto next_set = [&] {
        return pool.stopping.load(std::memory_order_acquire) ||
               pool.generation.load(std::memory_order_acquire) != seen;
    };
    for (;;) {
        if (!spin_until(next_set)) {
            std::unique_lock<std::mutex> lock(pool.mutex);
            pool.start.wait(lock, next_set);
        }
        if (pool.stopping.load(std::memory_order_acquire)) return;
        void (*call)(void*, std::size_t, std::size_t);
        void* context;
        std::size_t tasks, workers;
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            seen = pool.generation.load(std::memory_order_relaxed);
            call = pool.call;
            context = pool.context;
            tasks = pool.tasks;
            workers = pool.workers;
        }
        if (w < workers) take_tasks(pool, call, context, tasks, w);
        if (pool.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(pool.mutex);
            pool.done.notify_one();
        }
    }
}

// Starts a pool of `workers` (at least 1; 1 runs everything on the caller's thread).
inline void start_pool(WorkerPool& pool, std::size_t workers) {
    pool.size = workers == 0 ? 1 : workers;
    pool.stopping.store(false, std::memory_order_relaxed);
    pool.threads.reserve(pool.size - 1);
    for (std::size_t w = 1; w < pool.size; ++w)
        pool.threads.emplace_back([&pool, w] { pool_worker(pool, w); });
}

// Ends the pool's workers and joins them.
inline void stop_pool(WorkerPool& pool) {
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.stopping.store(true, std::memory_order_release);
    }
    pool.start.notify_all();
    for (std::thread& t : pool.threads)
        t.join();
    pool.threads.clear();
    pool.size = 1;
}

// The number of workers run_tasks uses for `tasks` tasks: the pool's, at most one per task.
inline std::size_t task_workers(const WorkerPool& pool, std::size_t tasks) {
    return pool.size < tasks ? pool.size : (tasks == 0 ? 1 : tasks);
}

// Runs task(k, w) for k = 0 .. tasks-1, each on whichever of the task_workers(pool, tasks) workers
// is free (w, below that count, for scratch space of the worker's own: a worker runs one task at
// a time), and returns when all have run. The caller's tasks write disjoint results, so the
// outcome depends neither on the number of workers nor on which ran what; a worker slowed down
// by the rest of the machine takes fewer tasks.
template <class Task>
void run_tasks(WorkerPool& pool, std::size_t tasks, Task&& task) {
    const std::size_t t = task_workers(pool, tasks);
    if (t <= 1) {
        for (std::size_t k = 0; k < tasks; ++k)
            task(k, std::size_t{0});
        return;
    }
    using Held = std::remove_reference_t<Task>;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.call = [](void* context, std::size_t k, std::size_t w) {
            (*static_cast<Held*>(context))(k, w);
        };
        pool.context = const_cast<void*>(static_cast<const void*>(&task));
        pool.tasks = tasks;
        pool.workers = t;
        pool.next.store(0, std::memory_order_relaxed);
        pool.pending.store(pool.threads.size(), std::memory_order_relaxed);
        pool.generation.fetch_add(1, std::memory_order_release);
    }
    pool.start.notify_all();
    take_tasks(pool, pool.call, pool.context, tasks, 0);
    auto finished = [&] { return pool.pending.load(std::memory_order_acquire) == 0; };
    if (spin_until(finished)) return;
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.done.wait(lock, finished);
}

// Runs task(chain, link) for every chain below `chains` and link below `links`, link c of a chain
// only after link c - 1 of the same chain has returned (and its writes are seen). Links are handed
// out one at a time to whichever worker is free, link 0 of every chain first, then link 1 and so
// on, so that a chain's next link is seldom still waiting for its last. Each chain's links run in
// order, one at a time: the outcome is that of one thread, whatever the number of workers, and a
// set of chains a few times finer than the workers keeps every one of them busy.
template <class Task>
void run_chains(WorkerPool& pool, std::size_t chains, std::size_t links, Task&& task) {
    const std::size_t total = chains * links;
    const std::size_t t = task_workers(pool, total);
    if (t <= 1) {
        for (std::size_t k = 0; k < chains; ++k)
            for (std::size_t c = 0; c < links; ++c)
                task(k, c);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::atomic<std::size_t>> done(chains);  // per chain, the links that returned
    for (auto& d : done)
        d.store(0, std::memory_order_relaxed);
    run_tasks(pool, t, [&](std::size_t, std::size_t) {
        for (;;) {
            const std::size_t q = next.fetch_add(1, std::memory_order_relaxed);
            if (q >= total) return;
            const std::size_t c = q / chains, k = q % chains;
            // Link c - 1 went to a worker before this one; it ends without waiting for any later.
            while (done[k].load(std::memory_order_acquire) < c)
                std::this_thread::yield();
            task(k, c);
            done[k].store(c + 1, std::memory_order_release);
        }
    });
}

}  // namespace kivron
