#pragma once
// A Python `progress` callable as the engine's progress hook: called with (done, total) as ints,
// with the interpreter lock held (taken for the call when the work runs without it), a quarter
// second or more after the previous call returned, plus once when done reaches total. An exception from the callable stops
// the work; the caller raises it again once the work has returned.
#include <chrono>
#include <cstdint>

#include "base/progress.hpp"
#include "py/py.hpp"

namespace tavro::py {

// Marks, for its scope, a thread that holds a lock of ours: the interrupt check then runs no
// Python code (a signal handler may call us back and wait for the lock) and takes no
// interpreter lock. It only notes a Ctrl-C that has arrived, when the thread holds the
// interpreter lock already; the signal's handler runs as the call returns.
class HoldingOwnLock {
public:
    HoldingOwnLock();
    ~HoldingOwnLock();
    HoldingOwnLock(const HoldingOwnLock&) = delete;
    HoldingOwnLock& operator=(const HoldingOwnLock&) = delete;
};

class ProgressCallable {
public:
    // `callable` null or None: no reports. Raises TypeError when it is not callable.
    explicit ProgressCallable(PyObject* callable);

    // The hook to hand to the engine; empty without a callable. It refers to this object.
    Progress hook();
    // One report, throttled; false once the callable has raised.
    bool operator()(uint64_t done, uint64_t total);
    // With the lock held, after the work: raises the callable's exception if it stopped the work.
    void raise_if_stopped();
    bool stopped() const { return stopped_; }

    static constexpr std::chrono::milliseconds INTERVAL{250};

private:
    Ref callable_;
    Ref type_, value_, traceback_;
    bool stopped_ = false;
    bool called_ = false;
    bool finished_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace tavro::py
