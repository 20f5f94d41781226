// One sheet part inflated two ways, alternately in the same minute: the floor (libdeflate, one
// call, one thread: inflate_raw) and inflate_parallel (the payload decoded from several points
// at once on the worker pool). Prints, per way, the wall and process CPU seconds of every round,
// then the median wall and CPU, the floor-to-parallel wall ratio (above 1: parallel is faster)
// and the pieces the parallel decode used. Outputs are compared byte for byte every round. Then,
// on one thread, the two halves of the parallel decode over the whole payload: its Huffman codes
// decoded to literals and back-references (DeflateBlocks with DeflateTokens), and their replay
// into a buffer whose pages are already there; beside libdeflate into such a buffer.
//   tavro_parallel_inflate FILE.xlsx [ENTRY [ROUNDS [THREADS [RANGES]]]]
// ENTRY defaults to xl/worksheets/sheet1.xml; THREADS caps the pool (0: all); RANGES is the
// number of ranges searched (0: the default, two per pool thread).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libdeflate.h>

#include "pool/pool.hpp"
#include "turbo/fsio/fsio.hpp"
#include "turbo/zipmin/inflate_stream.hpp"
#include "turbo/zipmin/parallel_inflate.hpp"
#include "turbo/zipmin/zipmin.hpp"

using namespace tavro;
using namespace tavro::turbo;

namespace {

double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ENTRY [ROUNDS [THREADS [RANGES]]]]\n", argv[0]);
        return 2;
    }
    const std::string name = argc > 2 ? argv[2] : "xl/worksheets/sheet1.xml";
    const int rounds = std::max(argc > 3 ? std::atoi(argv[3]) : 5, 1);
    const size_t threads = argc > 4 ? static_cast<size_t>(std::atoi(argv[4])) : 0;
    const size_t ranges = argc > 5 ? static_cast<size_t>(std::atoi(argv[5])) : 0;
    std::optional<pool::ScopedLimit> limit;
    if (threads) limit.emplace(threads);
    auto bytes = fsio::read_file(argv[1]);
    if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().to_string().c_str());
        return 1;
    }
    auto entry = zipmin::find_entry(*bytes, name);
    if (!entry || !*entry || (*entry)->method != 8) {
        std::fprintf(stderr, "no Deflate entry %s\n", name.c_str());
        return 1;
    }
    const Bytes payload = (*entry)->payload;
    const uint64_t declared = (*entry)->declared_size;
    std::printf("%s: %zu compressed, %llu declared, %zu pool threads\n", name.c_str(), payload.size(),
                static_cast<unsigned long long>(declared), pool::thread_count());
    // The pool's threads start once, outside the timings.
    (void)zipmin::try_inflate_parallel(payload, declared, ranges);

    std::vector<double> fw, fc, pw, pc;
    size_t pieces = 0;
    for (int i = 0; i < rounds; ++i) {
        double c0 = cpu_now();
        auto t0 = std::chrono::steady_clock::now();
        auto floor = zipmin::inflate_raw(8, payload, declared);
        fw.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        fc.push_back(cpu_now() - c0);
        if (!floor) {
            std::fprintf(stderr, "%s\n", floor.error().to_string().c_str());
            return 1;
        }
        c0 = cpu_now();
        t0 = std::chrono::steady_clock::now();
        zipmin::ParallelInflateTimes steps;
        auto par = zipmin::try_inflate_parallel(payload, declared, ranges, zipmin::PARALLEL_INFLATE_MIN_RANGE, &steps);
        pw.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        pc.push_back(cpu_now() - c0);
        if (!par) {
            std::fprintf(stderr, "parallel inflate gave up\n");
            return 1;
        }
        pieces = par->pieces;
        if (par->out.size() != floor->size() ||
            std::memcmp(par->out.bytes().data(), floor->bytes().data(), floor->size()) != 0) {
            std::fprintf(stderr, "outputs differ\n");
            return 1;
        }
        std::printf("round %d: floor %.4f s wall %.4f s cpu | parallel %.4f s wall %.4f s cpu (chain complete at %.4f)\n",
                    i + 1, fw.back(), fc.back(), pw.back(), pc.back(), steps.chain);
    }
    std::printf("output %llu bytes; pieces %zu\n", static_cast<unsigned long long>(declared), pieces);
    std::printf("median: floor %.4f s wall %.4f s cpu | parallel %.4f s wall %.4f s cpu | floor/parallel wall %.2fx, "
                "parallel cpu/floor %.2fx\n",
                median(fw), median(fc), median(pw), median(pc), median(fw) / median(pw), median(pc) / median(fc));

    std::vector<double> tw, rw, lw;
    std::unique_ptr<uint8_t[]> out(new uint8_t[declared]);
    std::memset(out.get(), 1, declared);
    libdeflate_decompressor* const d = libdeflate_alloc_decompressor();
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        zipmin::DeflateTokens tokens(declared / 16);
        zipmin::DeflateBlocks blocks(payload);
        uint64_t total = 0;
        while (auto b = blocks.next(tokens)) {
            total += b->out_size;
            if (b->final) break;
        }
        tokens.finish();
        tw.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        t0 = std::chrono::steady_clock::now();
        const bool replayed = total == declared && tokens.replay(out.get(), 0, declared);
        rw.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (!replayed) {
            std::fprintf(stderr, "token decode gave up\n");
            return 1;
        }
        t0 = std::chrono::steady_clock::now();
        size_t got = 0;
        const auto r = libdeflate_deflate_decompress(d, payload.data(), payload.size(), out.get(), declared, &got);
        lw.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (r != LIBDEFLATE_SUCCESS || got != declared) {
            std::fprintf(stderr, "libdeflate failed\n");
            return 1;
        }
    }
    libdeflate_free_decompressor(d);
    std::printf("median, one thread, pages already there: codes to tokens %.4f s, replay %.4f s, libdeflate %.4f s\n",
                median(tw), median(rw), median(lw));
    return 0;
}
