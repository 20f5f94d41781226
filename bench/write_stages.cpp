// Where the in-memory writer's time goes on bench/write_bench.py's cells workload (250,000 rows x
// 4: a number, one of 50 repeated texts, a unique text, a date), in both string modes: the sheet
// XML rendered alone on one thread, that XML compressed alone (libdeflate on one thread, and in
// pieces on the worker pool as the writer does: the pool's compression floor), and the whole
// package, also as a multiple of that floor. Median of the repeats, seconds. Built by
// `make build` as build/tavro_write_stages.
//   tavro_write_stages [ROWS [REPEATS]]
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "cells_model.hpp"
#include "turbo/write/model/model.hpp"
#include "turbo/write/writer/package.hpp"
#include "turbo/write/writer/sheet.hpp"
#include "turbo/write/zip/zip.hpp"

using namespace tavro::turbo::write;

namespace {

template <class F>
double median_secs(int repeats, F&& body) {
    std::vector<double> secs;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(secs.begin(), secs.end());
    return secs[secs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t rows = argc > 1 ? static_cast<uint32_t>(std::atol(argv[1])) : 250'000;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::printf("%u hardware threads; %u rows x 4; median of %d\n", std::thread::hardware_concurrency(), rows, repeats);
    std::printf("%-7s %9s %10s %12s %12s %10s %14s\n", "mode", "XML MB", "render s", "deflate 1t s", "deflate pool s",
                "package s", "package/pool");
    for (const bool shared : {false, true}) {
        const model::Workbook wb = bench::cells_model(rows, shared);
        std::string xml;
        const double render = median_secs(repeats, [&] {
            model::SstBuilder sst;
            xml = writer::write_worksheet(wb.sheets[0], shared, true, sst);
        });
        const auto bytes = tavro::base::as_bytes(std::string_view(xml));
        libdeflate_compressor* c = libdeflate_alloc_compressor(zip::DEFAULT_LEVEL);
        std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, xml.size()));
        const double one = median_secs(repeats, [&] { (void)libdeflate_deflate_compress(c, xml.data(), xml.size(), out.data(), out.size()); });
        libdeflate_free_compressor(c);
        const double pool = median_secs(repeats, [&] {
            zip::PieceDeflater pieces(zip::DEFAULT_LEVEL);
            pieces.advance(bytes);
            (void)pieces.finish("sheet1.xml", bytes);
        });
        const double package = median_secs(repeats, [&] {
            auto written = writer::write_workbook_bytes(wb);
            if (!written) std::fprintf(stderr, "write failed: %s\n", written.error().message.c_str());
        });
        // The package writer renders a large sheet's rows on the pool too, while its pieces are
        // compressed: the pool's compression of the sheet alone is the floor it is measured by.
        std::printf("%-7s %9.1f %10.3f %12.3f %14.3f %10.3f %14.2f\n", shared ? "shared" : "inline", xml.size() / 1e6,
                    render, one, pool, package, package / pool);
    }
    return 0;
}
