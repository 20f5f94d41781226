#include "log/log.hpp"

#include <atomic>
#include <cstdio>

namespace tavro::log {

namespace {
std::atomic<Sink> g_sink{nullptr};
}

bool install(Sink sink) {
    Sink expected = nullptr;
    return g_sink.compare_exchange_strong(expected, sink, std::memory_order_acq_rel);
}

void emit(Level level, std::string_view target, std::string_view message) {
    if (Sink s = g_sink.load(std::memory_order_acquire)) s(level, target, message);
}

Stage::Stage(std::string_view target, std::string what)
    : target_(target), what_(std::move(what)), start_(std::chrono::steady_clock::now()) {}

Stage::~Stage() {
    if (!g_sink.load(std::memory_order_acquire)) return;
    try {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        char took[32];
        std::snprintf(took, sizeof took, "%.1f ms", ms);
        std::string text = what_ + ": " + (detail_.empty() ? std::string() : detail_ + ", ") + took;
        emit(Level::Debug, target_, text);
    } catch (...) {
        // A log record is never worth an exception out of a destructor.
    }
}

}  // namespace tavro::log
