#pragma once
// The system's log records. Code anywhere (worker threads included) emits through `emit`; one
// process-wide sink, installed once, decides where records go. Without a sink they are dropped.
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

}  // namespace tavro::log
