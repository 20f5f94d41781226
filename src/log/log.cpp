#include "log/log.hpp"

#include <atomic>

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

}  // namespace tavro::log
