#pragma once
// How long work tells its caller how far it got. The work calls the hook with (done, total) in
// its own units, from the thread that started it and never while it holds a lock of its own;
// the hook answers false to ask the work to stop, which it then does at once, leaving its
// outputs unwritten.
#include <atomic>
#include <cstdint>
#include <functional>

namespace tavro {

using Progress = std::function<bool(uint64_t done, uint64_t total)>;

// Whether the caller of the running call asked it to stop (Ctrl-C, or the program shutting
// down): answered by the check the embedding installs, for the thread that started the call
// (false on any other thread, and without a check). The check is cheap to ask often: it looks
// for a signal a few times a second at most, and once it has said true it says so until the
// call has returned. Work stops as it does when its progress hook asks it to.
using InterruptCheck = bool (*)();
inline std::atomic<InterruptCheck> interrupt_check{nullptr};
inline bool interrupted() {
    const InterruptCheck check = interrupt_check.load(std::memory_order_acquire);
    return check && check();
}

// Reports to `hook` when there is one; false when the caller asked to stop (through the hook,
// or by an interruption).
inline bool report(const Progress& hook, uint64_t done, uint64_t total) {
    return (!hook || hook(done, total)) && !interrupted();
}

}  // namespace tavro
