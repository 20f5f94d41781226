#pragma once
// How long work tells its caller how far it got. The work calls the hook with (done, total) in
// its own units, from the thread that started it and never while it holds a lock of its own;
// the hook answers false to ask the work to stop, which it then does at once, leaving its
// outputs unwritten.
#include <cstdint>
#include <functional>

namespace tavro {

using Progress = std::function<bool(uint64_t done, uint64_t total)>;

// Reports to `hook` when there is one; false when the caller asked to stop.
inline bool report(const Progress& hook, uint64_t done, uint64_t total) { return !hook || hook(done, total); }

}  // namespace tavro
