// The floor under any editor that rewrites one sheet: decompressing that package entry and
// compressing it again, once, with libdeflate at level 5 on one thread, and nothing else.
// Prints the median wall time in seconds over the repeats and the entry's size.
//   tavro_edit_floor FILE.xlsx ENTRY [REPEATS]
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "turbo/fsio/fsio.hpp"
#include "turbo/zipmin/zipmin.hpp"

using namespace tavro::turbo;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE ENTRY [REPEATS]\n", argv[0]);
        return 2;
    }
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
    auto bytes = fsio::read_file(argv[1]);
    if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().to_string().c_str());
        return 1;
    }
    libdeflate_compressor* c = libdeflate_alloc_compressor(5);
    std::vector<double> times;
    size_t size = 0;
    for (int i = 0; i < std::max(repeats, 1); ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto entry = zipmin::find_entry(*bytes, argv[2]);
        if (!entry || !*entry) {
            std::fprintf(stderr, "entry not found: %s\n", argv[2]);
            return 1;
        }
        auto data = zipmin::inflate((*entry)->method, (*entry)->payload, (*entry)->declared_size);
        if (!data) {
            std::fprintf(stderr, "%s\n", data.error().to_string().c_str());
            return 1;
        }
        std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, data->size()));
        const size_t n = libdeflate_deflate_compress(c, data->data(), data->size(), out.data(), out.size());
        auto t1 = std::chrono::steady_clock::now();
        if (n == 0) return 1;
        size = data->size();
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    libdeflate_free_compressor(c);
    std::sort(times.begin(), times.end());
    std::printf("%.6f %zu\n", times[times.size() / 2], size);
    return 0;
}
