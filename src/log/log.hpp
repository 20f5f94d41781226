#pragma once
// The system's log records. Code anywhere (worker threads included) emits through `emit`; one
// process-wide sink, installed once, decides where records go. Without a sink they are dropped.
#include <chrono>
#include <string>
#include <string_view>

namespace tavro::log {

// Numeric values are Python's logging levels, so a bridge can pass them through.
enum class Level : int { Error = 40, Warn = 30, Info = 20, Debug = 10 };

// `target` is the emitting module's path, e.g. "tavro::types::dtype".
using Sink = void (*)(Level level, std::string_view target, std::string_view message);

// Installs the process-wide sink. Returns false, changing nothing, if one is installed already.
bool install(Sink sink);

void emit(Level level, std::string_view target, std::string_view message);

inline void warn(std::string_view target, std::string_view message) { emit(Level::Warn, target, message); }
inline void debug(std::string_view target, std::string_view message) { emit(Level::Debug, target, message); }

// One stage of a long operation (a sheet read, a write, a recalculation, a validation), logged
// at debug when it ends as "{what}: {detail}, {ms} ms". Emit only from the thread that runs
// the operation, never from pool tasks: the Python sink takes the interpreter lock.
class Stage {
public:
    Stage(std::string_view target, std::string what);
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    // Sizes and counts known by the end ("3 sheets, 120431 bytes").
    void detail(std::string text) { detail_ = std::move(text); }

private:
    std::string_view target_;
    std::string what_;
    std::string detail_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace tavro::log
