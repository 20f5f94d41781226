#pragma once
// The process-wide worker pool: a thin facade over oneTBB so the rest of the system states
// what it needs (an ordered parallel map, per-thread scratch that can be visited from one
// thread, the thread count) and nothing of the library leaks into callers.
//
// The pool is TBB's default arena: created on first use with one worker per hardware thread
// available to the process, shared by every calling thread (Python threads included); a
// caller blocks in a parallel call and helps run its tasks. Exceptions are reserved for
// allocation failure and broken invariants; one thrown by a task cancels the remaining tasks
// and is rethrown on the calling thread.
//
// The library starts a worker from whichever thread wakes it, often another worker, and a
// worker that fails to start a thread ends the process. So the pool keeps a process-wide cap on
// parallelism at one more than the workers it has started, from the first parallel call on:
// the library then only ever wakes workers it has. The first parallel call starts the workers
// one at a time from the calling thread (raising the cap by one while the workers already
// started are kept busy), only as many as the process has address space left for; a thread the
// system refuses to start is caught there and the pool stays at the workers it has. A pool held
// short of address space runs the work on the threads it has (the caller's at least) and tries
// to grow again on a later call; one whose thread start was refused does not try again.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

namespace tavro::pool {

// Threads a parallel call may use now: the hardware threads available to the process
// (its CPU affinity respected), lowered by an active ScopedLimit. Always at least 1.
std::size_t thread_count();

// The hardware threads available to the process (its CPU affinity respected), whatever
// ScopedLimit is active: the cores that threads of its own (beside the pool's) compete for.
std::size_t cpu_count();

// Caps the pool's parallelism while it lives (process-wide, for every caller): for tests
// comparing results on 1 and N threads, and for embedding code that must stay small.
// Nested limits: the smallest active one wins.
class ScopedLimit {
public:
    explicit ScopedLimit(std::size_t max_threads);
    ~ScopedLimit();
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

private:
    std::unique_ptr<tbb::global_control> control_;
};

namespace detail {
// A thread the library could not start on the calling thread (for want of memory or address
// space) is an allocation failure to the caller: Python sees MemoryError, never an exception
// of another kind or an abort.
class WorkerStartFailure final : public std::bad_alloc {
public:
    explicit WorkerStartFailure(std::string why) : what_("could not start a worker thread: " + std::move(why)) {}
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};
// Whether an exception is the library's report of a thread it failed to create.
bool is_thread_start_failure(const std::exception& e) noexcept;
// Runs `fn`, turning a thread-start failure it raises into WorkerStartFailure.
template <class Fn>
decltype(auto) starting_threads(Fn&& fn) {
    try {
        return fn();
    } catch (const std::runtime_error& e) {  // std::system_error among them
        if (is_thread_start_failure(e)) throw WorkerStartFailure(e.what());
        throw;
    }
}
// Set once the pool is done starting workers: every worker the hardware allows has started,
// or the system refused to start one.
inline std::atomic<bool> workers_started{false};
// Starts the workers the process can afford now; see the note at the top.
void start_workers();
inline void ensure_workers() {
    if (!workers_started.load(std::memory_order_acquire)) start_workers();
}
// After the library failed to start a thread outside start_workers (the system's limit on the
// user's threads can be reached at any time by other processes of the same user): a cap that
// allows more than the workers seen to start is lowered to them.
void hold_at_started_workers() noexcept;
}  // namespace detail

// Calls f(i) for every i in [0, n), one task per index so that uneven items balance across
// workers, and returns the results in index order whatever order the tasks finish in.
// f is called from several threads at once, so it may only read what it shares; each task
// writes only its own pre-sized result slot. Returns when every task has run.
template <class F>
auto parallel_map(std::size_t n, F&& f) -> std::vector<std::invoke_result_t<F&, std::size_t>> {
    using R = std::invoke_result_t<F&, std::size_t>;
    static_assert(!std::is_void_v<R> && !std::is_reference_v<R>, "parallel_map needs a value result");
    if (n > 1) detail::ensure_workers();
    auto run = [&](auto& slots, auto store) {
        // Each index is marked once its result is stored; written by the one task of that index
        // and read only after the parallel call has returned (every task ended).
        std::vector<unsigned char> done(n, 0);
        try {
            // simple_partitioner with grain 1: every index is its own body call, so a few heavy
            // items (sheet regions, whole sheets) spread over the workers instead of being chunked.
            detail::starting_threads([&] {
                tbb::parallel_for(
                    tbb::blocked_range<std::size_t>(0, n, 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) {
                            store(slots[i], f(i));
                            done[i] = 1;
                        }
                    },
                    tbb::simple_partitioner());
            });
        } catch (const detail::WorkerStartFailure&) {
            // The library wanted one more thread than the system would start (the limit on the
            // user's threads reached meanwhile): the items it left undone run here instead.
            detail::hold_at_started_workers();
            detail::starting_threads([&] {
                for (std::size_t i = 0; i != n; ++i)
                    if (!done[i]) store(slots[i], f(i));
            });
        }
    };
    // std::vector<bool> packs slots into shared words, so it goes through the optional path too.
    if constexpr (std::is_default_constructible_v<R> && std::is_move_assignable_v<R> && !std::is_same_v<R, bool>) {
        std::vector<R> out(n);
        run(out, [](R& slot, R&& v) { slot = std::move(v); });
        return out;
    } else {
        std::vector<std::optional<R>> slots(n);
        run(slots, [](std::optional<R>& slot, R&& v) { slot.emplace(std::move(v)); });
        std::vector<R> out;
        out.reserve(n);
        for (auto& s : slots) out.push_back(std::move(*s));
        return out;
    }
}

// Tasks started one by one while the caller goes on with other work, then waited for together:
// for work that becomes ready piece by piece (a part compressed while it is still being rendered).
// A task must not wait for other pool work itself. The caller's thread runs tasks only in wait();
// the destructor waits too, so no task outlives what it refers to.
//
// An urgent group's tasks are taken by the workers before any other pool work that is waiting
// (work on the critical path of a caller whose other tasks can wait: a decode that those tasks
// read from). A worker finishes the task it is running first.
//
// A spare-time group's tasks are taken only by workers that no other pool work wants (work done
// ahead while the caller runs on one thread, and that the caller can do itself if it is not
// done by then): the workers leave it for other work as soon as the task they run ends, so its
// tasks should be short (a few milliseconds).
class TaskGroup {
public:
    enum class Urgency { spare_time, normal, urgent };
    explicit TaskGroup(Urgency urgency = Urgency::normal)
        : arena_(urgency == Urgency::urgent ? &urgent_arena() : urgency == Urgency::spare_time ? &spare_arena() : nullptr) {}
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() {
        try {
            wait();
        } catch (...) {  // already leaving through an exception, or the owner never waited
        }
    }

    template <class F>
    void run(F&& f) {
        detail::ensure_workers();
        try {
            detail::starting_threads([&] {
                if (arena_)
                    arena_->execute([&] { group_.run(std::forward<F>(f)); });
                else
                    group_.run(std::forward<F>(f));
            });
        } catch (const detail::WorkerStartFailure&) {
            // The library fails to wake a thread only after the task is queued (it asks for a
            // worker once there is work): the task runs in wait(), on the threads there are.
            detail::hold_at_started_workers();
        }
    }
    // Returns when every task started so far has run; rethrows the first exception of a task.
    void wait() {
        detail::starting_threads([&] {
            if (arena_)
                arena_->execute([&] { group_.wait(); });
            else
                group_.wait();
        });
    }

private:
    static tbb::task_arena& urgent_arena();
    static tbb::task_arena& spare_arena();
    tbb::task_arena* arena_;
    tbb::task_group group_;
};

// Calls f(i) for every i in [0, n) on the worker pool, ahead of pool work already waiting there
// (memory being freed beside the caller, say): work on the caller's critical path. Each call
// writes only its own results; the first exception of a call reaches the caller.
template <class F>
void urgently(std::size_t n, F&& f) {
    if (n <= 1) {
        for (std::size_t i = 0; i < n; ++i) f(i);
        return;
    }
    TaskGroup group(TaskGroup::Urgency::urgent);
    for (std::size_t i = 0; i < n; ++i) group.run([&f, i] { f(i); });
    group.wait();
}

// Jobs run in the order given on one thread of its own, beside the caller and the pool: for
// memory freed while other work goes on. Freeing on the pool's workers takes them from that work
// and has them contend for the allocator's locks among themselves; one thread does neither.
// With the pool capped at one thread, or should no thread start (a limit on the user's threads),
// a job runs on the caller as it is given.
// The destructor waits for every job, so no job outlives what it refers to. Jobs must not throw.
class Beside {
public:
    Beside() = default;
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    ~Beside();

    void run(std::function<void()> job);
    // Returns when every job given so far has run.
    void wait();
    // The same for a caller that has nothing left to do but wait: the jobs not begun yet run on
    // the worker pool side by side (the caller helping), while the one running now ends on the
    // thread beside. Only for jobs that may run in any order and at the same time.
    void finish();
    // Until wait() or finish(), the thread beside begins no further job (the one it runs ends):
    // for a short stretch of the caller's that freeing would slow, fresh memory faulted in while
    // the allocator hands memory back to the system.
    void hold();

private:
    void loop();

    std::mutex mutex_;  // over jobs_, busy_, held_ and closing_; never held while a job runs
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false, held_ = false, closing_ = false;
    std::thread thread_;
};

// The same over the items of a span: f(item) for each, results in item order.
template <class T, class F>
auto parallel_map(std::span<T> items, F&& f) {
    return parallel_map(items.size(), [&](std::size_t i) { return f(items[i]); });
}

// A registry of per-thread values (scratch buffers): each thread that asks gets its own
// value, kept for reuse across calls, and one thread can later visit every value made so far.
// This stands in for "run a task on every worker": instead of chasing each worker with a task,
// the owner of the registry visits the workers' values directly, e.g. to free buffers that
// grew too large. A value is only ever touched under its own lock, so a visit is safe while
// other threads keep working with theirs; the lock is uncontended except during a visit.
template <class T>
class PerThread {
public:
    PerThread() = default;
    PerThread(const PerThread&) = delete;
    PerThread& operator=(const PerThread&) = delete;

    // Runs f(value) on the calling thread's value, created on first use, and returns f's
    // result by value (a reference into the value must not escape its lock). f must not re-enter the same registry (that would deadlock on the slot's own
    // lock, so it is reported as a broken invariant) and must not wait for pool tasks:
    // a thread that waits may run another task that wants this same value.
    template <class F>
    auto with_local(F&& f) {
        Slot& slot = local_slot();
        if (slot.entered) throw std::logic_error("per-thread value re-entered on its own thread");
        std::lock_guard lock(slot.mutex);
        slot.entered = true;
        struct Leave {
            Slot& s;
            ~Leave() { s.entered = false; }
        } leave{slot};
        return f(slot.value);
    }

    // Runs f(value) for every thread's value made so far, one at a time, each under its lock.
    template <class F>
    void for_each(F&& f) {
        std::vector<Slot*> slots;
        {
            std::lock_guard lock(registry_mutex_);
            for (auto& s : slots_) slots.push_back(s.get());
        }
        for (Slot* s : slots) {
            std::lock_guard lock(s->mutex);
            f(s->value);
        }
    }

    // Number of threads that have a value.
    std::size_t size() const {
        std::lock_guard lock(registry_mutex_);
        return slots_.size();
    }

private:
    struct Slot {
        std::mutex mutex;
        T value{};
        bool entered = false;  // read and written only by the owning thread
    };

    Slot& local_slot() {
        bool exists = false;
        Slot*& mine = index_.local(exists);
        if (!exists || mine == nullptr) {
            auto slot = std::make_unique<Slot>();
            std::lock_guard lock(registry_mutex_);
            slots_.push_back(std::move(slot));
            mine = slots_.back().get();
        }
        return *mine;
    }

    // Thread -> slot lookup without a lock; the slots themselves live in the locked list so
    // that visiting never races with a thread registering its first value.
    tbb::enumerable_thread_specific<Slot*> index_{nullptr};
    mutable std::mutex registry_mutex_;
    std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace tavro::pool
