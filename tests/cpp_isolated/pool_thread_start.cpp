// The worker pool when the system refuses to start a thread. This executable replaces
// pthread_create for the whole process (the thread library's calls included), so it is kept
// apart from the main test binary: each case runs in a fresh child process, where the pool has
// not started yet, and the replacement fails on the terms the case sets.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "pool/pool.hpp"

using namespace tavro;

namespace {

enum class Refuse { never, off_callers, after_budget, always };

std::atomic<Refuse> refuse{Refuse::never};
std::atomic<long> budget{0};    // starts allowed before Refuse::after_budget refuses
std::atomic<long> attempts{0};  // every call, refused or not
// The threads that Refuse::off_callers lets start threads: set before it is chosen.
std::vector<pthread_t> callers;

bool refused_now() {
    switch (refuse.load()) {
        case Refuse::never: return false;
        case Refuse::always: return true;
        case Refuse::off_callers:
            for (const pthread_t t : callers)
                if (pthread_equal(pthread_self(), t)) return false;
            return true;
        case Refuse::after_budget: return budget.fetch_sub(1) <= 0;
    }
    return false;
}

}  // namespace

// Interposes on every pthread_create in the process: an executable's symbol comes before the
// shared libraries' own, so the thread library's worker launches come here too.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
    attempts.fetch_add(1);
    if (refused_now()) return EAGAIN;  // what a thread-count limit (RLIMIT_NPROC, pids.max) gives
    return real(thread, attr, start, arg);
}

namespace {

// Runs pooled work of every kind a few times; true when every result is right. Adds the threads
// that ran a task to `threads`.
bool pooled_work_is_right(std::set<std::thread::id>& threads) {
    std::mutex m;
    bool right = true;
    for (int round = 0; round < 3; ++round) {
        const auto squares = pool::parallel_map(std::size_t{256}, [&](std::size_t i) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            std::lock_guard lock(m);
            threads.insert(std::this_thread::get_id());
            return i * i;
        });
        for (std::size_t i = 0; i < squares.size(); ++i) right = right && squares[i] == i * i;
        for (const auto urgency : {pool::TaskGroup::Urgency::normal, pool::TaskGroup::Urgency::urgent}) {
            std::atomic<int> ran{0};
            {
                pool::TaskGroup group(urgency);
                for (int t = 0; t < 16; ++t) group.run([&] { ++ran; });
                group.wait();
            }
            right = right && ran.load() == 16;
        }
    }
    return right;
}

// Exit codes of a child: 0 right; other values name what went wrong.
constexpr int WRONG_RESULT = 5, TOO_MANY_THREADS = 6, NO_WORKER = 7, LAUNCHED_LATER = 8;

// Several threads make their first parallel calls at once while another sets and lifts limits;
// thread starts are refused off those threads. Exits 0 when every result is right.
[[noreturn]] void first_calls_at_once() {
    std::atomic<bool> go{false};
    std::atomic<bool> right{true};
    std::vector<std::thread> threads;
    for (int c = 0; c < 4; ++c)
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            std::set<std::thread::id> seen;
            for (int k = 0; k < 3; ++k)
                if (!pooled_work_is_right(seen)) right = false;
        });
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int k = 0; k < 200; ++k) {
            pool::ScopedLimit limit(1 + k % 3);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    callers = {pthread_self()};
    for (auto& t : threads) callers.push_back(t.native_handle());
    refuse = Refuse::off_callers;
    go = true;
    for (auto& t : threads) t.join();
    std::set<std::thread::id> seen;
    if (!right || !pooled_work_is_right(seen)) std::_Exit(WRONG_RESULT);
    std::_Exit(0);
}

}  // namespace

// Refusing every thread start except the calling thread's: the pool starts all its workers
// from the thread that calls it, so none is refused and the work spreads over them. (A worker
// started by another worker would end the process.) Also when a limit held the first calls to a
// few workers and the pool grows to the rest later, beside the workers it already has.
TEST(PoolThreadStartDeathTest, WorkersAreStartedFromTheCallingThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const std::size_t first_limit : {std::size_t{0}, std::size_t{2}, std::size_t{3}}) {
        SCOPED_TRACE(first_limit);
        EXPECT_EXIT(
            {
                callers = {pthread_self()};
                refuse = Refuse::off_callers;
                std::set<std::thread::id> threads;
                if (first_limit) {
                    pool::ScopedLimit limit(first_limit);
                    if (!pooled_work_is_right(threads)) std::_Exit(WRONG_RESULT);
                }
                if (!pooled_work_is_right(threads)) std::_Exit(WRONG_RESULT);
                // Every worker started: the parallelism is the hardware's.
                if (pool::thread_count() != pool::cpu_count()) std::_Exit(NO_WORKER);
                if (pool::cpu_count() > 1 && threads.size() < 2) std::_Exit(NO_WORKER);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Refusing every start after the first few: the work runs right on the threads that started
// (the caller's at least), and a later call does not end the process by trying again.
TEST(PoolThreadStartDeathTest, ARefusedStartLeavesASmallerPool) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const long allowed : {0L, 1L, 2L}) {
        SCOPED_TRACE(allowed);
        EXPECT_EXIT(
            {
                budget = allowed;
                refuse = Refuse::after_budget;
                std::set<std::thread::id> threads;
                if (!pooled_work_is_right(threads)) std::_Exit(WRONG_RESULT);
                if (!pooled_work_is_right(threads)) std::_Exit(WRONG_RESULT);
                const auto most = static_cast<std::size_t>(allowed) + 1;
                if (threads.size() > most || pool::thread_count() > most) std::_Exit(TOO_MANY_THREADS);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Once the pool has started, the library never starts a thread again, whatever the callers do:
// many calls, from several threads at once, under a lower and a higher ScopedLimit.
TEST(PoolThreadStartDeathTest, AStartedPoolNeverStartsAThreadAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::set<std::thread::id> threads;
            if (!pooled_work_is_right(threads)) std::_Exit(WRONG_RESULT);
            // The callers' own threads start before thread starts are refused.
            std::atomic<bool> go{false};
            std::atomic<bool> right{true};
            std::vector<std::thread> callers;
            for (int c = 0; c < 3; ++c)
                callers.emplace_back([&] {
                    while (!go) std::this_thread::yield();
                    std::set<std::thread::id> seen;
                    for (int k = 0; k < 8; ++k)
                        if (!pooled_work_is_right(seen)) right = false;
                });
            const long before = attempts.load();
            refuse = Refuse::always;
            go = true;
            for (int k = 0; k < 8; ++k) {
                if (!pooled_work_is_right(threads)) right = false;
                {
                    pool::ScopedLimit lower(2);
                    if (!pooled_work_is_right(threads)) right = false;
                }
                {
                    pool::ScopedLimit higher(pool::cpu_count() * 4);
                    if (!pooled_work_is_right(threads)) right = false;
                }
            }
            for (auto& t : callers) t.join();
            if (!right) std::_Exit(WRONG_RESULT);
            if (attempts.load() != before) std::_Exit(LAUNCHED_LATER);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// First calls from several threads at once, with limits set and lifted meanwhile: no call goes
// on before the pool's cap is in force, and no limit is lifted while a worker is being started.
TEST(PoolThreadStartDeathTest, FirstCallsFromSeveralThreadsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int run = 0; run < 8; ++run) EXPECT_EXIT(first_calls_at_once(), ::testing::ExitedWithCode(0), "");
}

// Jobs beside the caller (memory freed while other work goes on) all run when their thread cannot
// start: on the caller, as they are given.
TEST(PoolThreadStartDeathTest, JobsBesideRunOnTheCallerWhenNoThreadStarts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::set<std::thread::id> threads;
            if (!pooled_work_is_right(threads)) std::_Exit(WRONG_RESULT);
            refuse = Refuse::always;
            std::atomic<int> ran{0};
            std::set<std::thread::id> ran_on;
            {
                pool::Beside beside;
                for (int t = 0; t < 16; ++t)
                    beside.run([&] {
                        ++ran;
                        ran_on.insert(std::this_thread::get_id());
                    });
                if (ran.load() != 16) std::_Exit(WRONG_RESULT);  // each ran as it was given
                beside.wait();
            }
            if (ran.load() != 16 || ran_on.size() != 1 || !ran_on.contains(std::this_thread::get_id())) std::_Exit(WRONG_RESULT);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
