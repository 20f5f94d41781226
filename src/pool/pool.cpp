#include "pool/pool.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_scheduler_observer.h>

namespace tavro::pool {

std::size_t cpu_count() { return static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency())); }

std::size_t thread_count() {
    const std::size_t hw = cpu_count();
    const std::size_t limit = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    return std::max<std::size_t>(1, std::min(hw, limit));
}

tbb::task_arena& TaskGroup::urgent_arena() {
    // One arena for every urgent group, never destroyed (workers may still leave it at exit).
    static auto* const arena = new tbb::task_arena(tbb::task_arena::automatic, 1, tbb::task_arena::priority::high);
    return *arena;
}

tbb::task_arena& TaskGroup::spare_arena() {
    // The same for work done in the workers' spare time.
    static auto* const arena = new tbb::task_arena(tbb::task_arena::automatic, 1, tbb::task_arena::priority::low);
    return *arena;
}

namespace detail {
// Held while workers start and while a ScopedLimit comes or goes: a limit lifted during a
// raise of the cap would let the library start a worker inside the limit's destructor, where a
// failure cannot be reported.
std::mutex start_mutex;
}  // namespace detail

ScopedLimit::ScopedLimit(std::size_t max_threads) {
    std::lock_guard lock(detail::start_mutex);
    control_ = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                     std::max<std::size_t>(1, max_threads));
}

ScopedLimit::~ScopedLimit() {
    std::lock_guard lock(detail::start_mutex);
    control_.reset();
}

namespace detail {

bool is_thread_start_failure(const std::exception& e) noexcept {
    // The library reports a failed pthread_create (or std::thread) as a runtime_error naming
    // the call, or as a system_error with the error the call returned.
    if (const auto* se = dynamic_cast<const std::system_error*>(&e)) {
        const auto c = se->code();
        if (c == std::errc::resource_unavailable_try_again || c == std::errc::not_enough_memory) return true;
    }
    const std::string_view what = e.what();
    return what.find("pthread_create") != std::string_view::npos || what.find("thread creation") != std::string_view::npos;
}

namespace {

// Counts the distinct worker threads that have entered the arena the workers are started in:
// the workers started. Registered by worker_count(), not by its constructor: a registration
// that fails must not be followed by the base's destructor.
class WorkerCount : public tbb::task_scheduler_observer {
public:
    explicit WorkerCount(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) {}
    void on_scheduler_entry(bool is_worker) override {
        thread_local bool counted = false;
        if (is_worker && !counted) {
            counted = true;
            count_.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    std::size_t count() const { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<std::size_t> count_{0};
};

// Address space a worker takes when it starts: its stack, the guard page and its thread-local
// storage (generously), and what the process must keep free beside new workers.
constexpr std::size_t PER_WORKER_EXTRA = std::size_t{1} << 20;
constexpr std::size_t KEEP_FREE = std::size_t{32} << 20;

bool can_map(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, bytes);
    return true;
}

// How many of `wanted` more workers the process has address space for now (a limit such as
// RLIMIT_AS, or a full address space): reserving their stacks must succeed with room to spare.
std::size_t affordable_workers(std::size_t wanted) {
    std::size_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
    if (stack == 0) stack = std::size_t{8} << 20;
    const std::size_t per = stack + PER_WORKER_EXTRA;
    std::size_t lo = 0, hi = wanted;  // lo always affordable (unless even it fails: then 0)
    if (can_map(hi * per + KEEP_FREE)) return hi;
    if (!can_map(KEEP_FREE)) return 0;
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        (can_map(mid * per + KEEP_FREE) ? lo : hi) = mid;
    }
    return lo;
}

// The arena the workers are started in, and never destroyed (workers may still leave it at
// exit). Its own, so that the workers counted are those of every caller's pool.
tbb::task_arena& start_arena() {
    static auto* const arena = new tbb::task_arena(static_cast<int>(cpu_count()), 1);
    return *arena;
}

// The one observer, with start_mutex held; never destroyed (workers may enter at exit). The
// library's registration may fail for want of memory: the observer it leaves half registered
// is then kept alive, never unregistered (the library would crash doing it), the failure
// (std::bad_alloc) is raised to the caller, and a later call registers a new one.
WorkerCount& worker_count() {
    static WorkerCount* seen = nullptr;
    if (!seen) {
        auto* fresh = new WorkerCount(start_arena());
        fresh->observe(true);
        seen = fresh;
    }
    return *seen;
}

// The process-wide cap on parallelism, one more than the workers started (the caller's thread
// counts too), in force from the first parallel call on and never lifted: the library may only
// wake a worker it has, never start one, except while start_workers raises the cap.
//
// The cap is raised by removing the lower control, and the library starts the worker that a
// raise allows inside that removal, on the removing thread. A control's destructor must not
// throw, so a failure to start the thread would end the process there; the cap is therefore
// built in storage of its own and removed by the library's own removal call, whose failure
// reaches this thread as an exception (the control is out of the library's list by then).
// Never removed at exit: lifting it while the process exits would let the library start workers.
// Both with start_mutex held.
tbb::global_control* cap = nullptr;
std::size_t cap_value = 0;
std::atomic<bool> capped{false};

tbb::global_control* new_control(std::size_t threads) {
    void* storage = ::operator new(sizeof(tbb::global_control));
    try {
        return new (storage) tbb::global_control(tbb::global_control::max_allowed_parallelism, threads);
    } catch (...) {
        ::operator delete(storage);
        throw;
    }
}

void remove_control(tbb::global_control* control) {
    // The control's destructor would make this same call; it is never run.
    struct Free {
        void* storage;
        ~Free() { ::operator delete(storage); }
    } free_storage{control};
    tbb::detail::r1::destroy(*control);
}

// Caps the parallelism at `threads`. The new cap is in force before the old one goes: between
// the two the library would see no cap and start workers. A raise that makes the library start
// a worker does so on this thread, and a failure to start it is raised here, with the new cap
// in force. `force` applies a lower cap even when it is the value last set (after a raise that
// failed part way, the library holds the raised value).
void set_cap(std::size_t threads, bool force = false) {
    if (cap && cap_value == threads && !force) return;
    tbb::global_control* const old = cap;
    cap = new_control(threads);
    cap_value = threads;
    if (old) remove_control(old);
}

// Whether a raise can start no more workers: the process stopped trying after the system
// refused a thread (a thread-count limit or no memory for its stack): the library keeps the
// slot of a thread it failed to start as if it ran, so a later raise would wake a sleeping
// worker instead of starting one.
bool growth_refused = false;

// Starts workers one at a time, from this thread, until `want` have entered the start arena,
// the system refuses one, or a caller's lower limit leaves no room. Returns the workers started.
//
// The library wakes a sleeping worker before it starts a new one, and a worker it wakes may go
// on to wake or start the next. So the cap is raised only once every worker already started is
// awake, holding one of the busy tasks of the start arena: the arena's demand then keeps them
// there, and each raise by one allows one more worker that can only be a new one, started by
// the library inside set_cap on this thread (where a refusal is caught). A new worker, as it
// begins, starts another itself when the cap leaves room for more than are running: there a
// refusal would end the process. So each raise waits for the worker it started to hold its busy
// task (it has begun by then) before the next; one slower than the deadline ends the raises.
std::size_t start_one_by_one(WorkerCount& seen, std::size_t want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto wait_for = [&](auto&& ready) {
        while (!ready() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        return ready();
    };
    std::size_t have = seen.count();
    // A caller's ScopedLimit below the cap leaves no room now (and cannot change meanwhile); the
    // workers it holds back could not all be awake.
    const auto limit = [] { return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism); };
    if (limit() < cap_value) return have;
    start_arena().execute([&] {
        std::atomic<bool> done{false};
        std::atomic<std::size_t> holding{0};
        tbb::task_group busy;
        // Lets the busy tasks end however this leaves (before the group's destructor waits).
        struct Release {
            std::atomic<bool>& done;
            ~Release() { done.store(true, std::memory_order_release); }
        };
        {
            Release release{done};
            // One more than the arena takes workers, so that its demand stays up until the end.
            for (std::size_t i = 0; i < cpu_count(); ++i)
                busy.run([&] {
                    holding.fetch_add(1, std::memory_order_acq_rel);
                    while (!done.load(std::memory_order_acquire))
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                });
            try {
                std::size_t allowed = have;
                // Workers busy elsewhere for long (another caller's work) are not waited for:
                // a later call tries again.
                const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                while (holding.load(std::memory_order_acquire) < have && std::chrono::steady_clock::now() < settle)
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                if (holding.load(std::memory_order_acquire) >= have) {
                    while (allowed < want) {
                        set_cap(allowed + 2);
                        if (limit() < allowed + 2) break;  // a caller's ScopedLimit: no worker comes now
                        ++allowed;
                        if (!wait_for([&] { return seen.count() >= allowed && holding.load(std::memory_order_acquire) >= allowed; }))
                            break;
                    }
                }
                // A worker slower than the deadline is counted by a later call.
                wait_for([&] { return seen.count() >= allowed; });
                have = seen.count();
                set_cap(have + 1);
            } catch (const std::exception& e) {
                const bool refused = is_thread_start_failure(e);
                // Those already started come in meanwhile; the one refused never does.
                if (refused) wait_for([&] { return seen.count() >= cap_value - 2; });
                have = seen.count();
                try {
                    set_cap(have + 1, true);
                } catch (...) {  // a lower cap starts no thread; only memory can fail it
                }
                if (!refused) throw;
                growth_refused = true;
            }
        }
        busy.wait();
    });
    return have;
}

}  // namespace

void start_workers() {
    // No parallel call goes on before the cap is in force: from then on the library has no room
    // for a worker this function did not start.
    if (!capped.load(std::memory_order_acquire)) {
        std::lock_guard lock(start_mutex);
        if (!cap) set_cap(1);
        capped.store(true, std::memory_order_release);
    }
    // One caller starts the workers; a call made meanwhile (another thread's, or a task run by
    // the starting thread while it waits) goes on with the threads there are.
    std::unique_lock lock(start_mutex, std::try_to_lock);
    if (!lock.owns_lock() || workers_started.load(std::memory_order_acquire)) return;
    WorkerCount* const seen = &worker_count();
    const std::size_t target = cpu_count() - 1;
    std::size_t have = seen->count();
    if (have < target && !growth_refused) {
        const std::size_t want = have + affordable_workers(target - have);
        if (want > have) have = start_one_by_one(*seen, want);
    }
    if (have >= target || growth_refused) workers_started.store(true, std::memory_order_release);
}

void hold_at_started_workers() noexcept {
    // Taken only when free: a start in progress on another thread settles the cap itself.
    std::unique_lock lock(start_mutex, std::try_to_lock);
    if (!lock.owns_lock() || !cap) return;
    try {
        const std::size_t have = worker_count().count();
        if (cap_value > have + 1) set_cap(have + 1);  // a lower cap starts no thread
    } catch (...) {  // only memory can fail either; the cap in force stays
    }
}

}  // namespace detail

Beside::~Beside() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        held_ = false;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void Beside::run(std::function<void()> job) {
    // Work capped at one thread keeps to it.
    if (thread_count() <= 1) {
        job();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { loop(); });
            } catch (const std::system_error&) {
                // No thread to be had: the caller frees as it goes, as it would without one.
            }
        }
        if (thread_.joinable()) {
            jobs_.push_back(std::move(job));
            job = nullptr;
        }
    }
    if (job) {
        job();
        return;
    }
    wake_.notify_one();
}

void Beside::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void Beside::finish() {
    std::deque<std::function<void()>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(jobs_);
        held_ = false;
    }
    urgently(left.size(), [&](std::size_t i) {
        left[i]();
        left[i] = nullptr;  // what the job held goes on its thread too
    });
    wait();
}

void Beside::wait() {
    std::unique_lock lock(mutex_);
    if (held_) {
        held_ = false;
        wake_.notify_one();
    }
    idle_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

void Beside::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return closing_ || (!jobs_.empty() && !held_); });
        if (jobs_.empty()) return;  // closing, nothing left
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        job();
        job = nullptr;  // what it held goes outside the lock too
        lock.lock();
        busy_ = false;
        if (jobs_.empty()) idle_.notify_all();
    }
}

}  // namespace tavro::pool
