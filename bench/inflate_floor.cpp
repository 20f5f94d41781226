// The floor under the fast reader: decompressing one package entry (the sheet part) with
// libdeflate and nothing else; ENTRY "*" decompresses every entry once, one after another (the
// floor under the validator). Prints the median wall time in seconds over the repeats and the
// bytes produced. With "stream" last, the entry is decoded piece by piece by InflateStream
// instead (its walker thread beside the decoding one), to weigh it against the plain inflate.
// BUSY=n keeps n other threads spinning on arithmetic meanwhile: the same decode with the other
// cores busy, as they are in a parallel load (a core runs slower when all of them are busy).
// PIN=1 with BUSY=n pins the decoding thread to the first CPU it may use and busy thread k to
// the (k+1)-th: a slowdown that appears only past some n of busy cores, whichever they are, is
// the processor's clock, not a busy thread sharing the decoder's core. (Not with "stream": its
// own threads would start pinned to the decoder's CPU.)
//   tavro_inflate_floor FILE.xlsx ENTRY [REPEATS [stream]]
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "turbo/fsio/fsio.hpp"
#include "turbo/zipmin/inflate_stream.hpp"
#include "turbo/zipmin/zipmin.hpp"

using namespace tavro::turbo;
using fsio::read_file;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE ENTRY [REPEATS]\n", argv[0]);
        return 2;
    }
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
    const bool streamed = argc > 4 && std::string_view(argv[4]) == "stream";
    auto bytes = read_file(argv[1]);
    if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().to_string().c_str());
        return 1;
    }
    // CPUs this process may use, in order, for PIN.
    std::vector<int> cpus;
    const bool pin = std::getenv("PIN") != nullptr && std::string_view(std::getenv("PIN")) == "1";
    if (pin) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &set)) cpus.push_back(c);
    }
    auto pin_to = [&](size_t k) {
        if (k >= cpus.size()) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpus[k], &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    };
    pin_to(0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int k = 0; k < (std::getenv("BUSY") ? std::atoi(std::getenv("BUSY")) : 0); ++k)
        busy.emplace_back([&stop, &pin_to, k] {
            pin_to(static_cast<size_t>(k) + 1);
            uint64_t x = 1;
            while (!stop.load(std::memory_order_relaxed))
                for (int i = 0; i < 100000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
            if (x == 42) std::fputs("", stderr);  // keeps the loop
        });
    struct Stop {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        ~Stop() {
            stop = true;
            for (auto& t : threads) t.join();
        }
    } stopper{stop, busy};
    if (!busy.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<double> times;
    size_t out_size = 0;
    for (int i = 0; i < std::max(repeats, 1); ++i) {
        auto t0 = std::chrono::steady_clock::now();
        if (std::string_view(argv[2]) == "*") {
            auto listing = zipmin::list_entries(*bytes);
            if (!listing) return 1;
            out_size = 0;
            for (const auto& e : listing->entries) {
                auto data = zipmin::inflate_entry(*bytes, e);
                if (!data) return 1;
                out_size += data->size();
            }
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            continue;
        }
        auto entry = zipmin::find_entry(*bytes, argv[2]);
        if (!entry || !*entry) {
            std::fprintf(stderr, "entry not found: %s\n", argv[2]);
            return 1;
        }
        if (streamed) {
            zipmin::InflateStream s((*entry)->payload, (*entry)->declared_size);
            while (s.next()) {
            }
            auto t1 = std::chrono::steady_clock::now();
            if (!s.done()) {
                std::fprintf(stderr, "streamed inflate failed\n");
                return 1;
            }
            out_size = s.ready().size();
            times.push_back(std::chrono::duration<double>(t1 - t0).count());
            continue;
        }
        auto data = zipmin::inflate((*entry)->method, (*entry)->payload, (*entry)->declared_size);
        auto t1 = std::chrono::steady_clock::now();
        if (!data) {
            std::fprintf(stderr, "%s\n", data.error().to_string().c_str());
            return 1;
        }
        out_size = data->size();
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.6f %zu\n", times[times.size() / 2], out_size);
    return 0;
}
