// Where the in-memory writer's time goes on bench/write_bench.py's cells workload (250,000 rows x
// 4: a number, one of 50 repeated texts, a unique text, a date), in each string mode (auto is what
// the bench's public-API writer asks for: the texts are counted first, then written inline): the
// sheet's rows rendered on the pool in blocks as the writer renders them, that XML compressed alone
// (libdeflate on one thread, and in pieces on the worker pool read where the blocks lie, as the
// writer does: the pool's compression floor), the whole package, what it spends beyond rendering
// and that floor (text collection, style resolution, checksums, assembly), and the package as a
// multiple of the floor. Median of the repeats, seconds. Built by `make build` as
// build/tavro_write_stages.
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
#include "turbo/write/media/media.hpp"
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
    std::printf("%-7s %9s %10s %12s %14s %10s %9s %14s\n", "mode", "XML MB", "render s", "deflate 1t s", "deflate pool s",
                "package s", "other s", "package/pool");
    for (const uint8_t mode : {model::STRING_MODE_INLINE, model::STRING_MODE_AUTO, model::STRING_MODE_SST}) {
        const bool shared = mode == model::STRING_MODE_SST;
        model::Workbook wb = bench::cells_model(rows, shared);
        wb.string_mode = mode;
        const model::Sheet& sheet = wb.sheets[0];
        // The rows as the writer renders them: blocks on the pool, kept where they lie. Shared mode
        // renders from the finished table (the writer collects the texts first).
        model::SstBuilder sst;
        if (shared)
            for (const auto& row : sheet.rows)
                for (const auto& cell : row.cells)
                    if (const auto* text = std::get_if<model::String>(&cell.value)) sst.intern(text->text);
        std::string xml;
        writer::RowBlocks kept;
        const double render = median_secs(repeats, [&] {
            media::MediaInterner media;
            writer::RowContext ctx{sst, shared, true, shared, false, 0};
            writer::PartCounters counters;
            (void)writer::write_sheet_package(sheet, nullptr, ctx, counters, model::FEATURES_ALL, media, {}, xml, nullptr,
                                              &kept);
        });
        const std::vector<tavro::base::Bytes> chunks = kept.chunks(xml);
        size_t size = 0;
        for (const auto c : chunks) size += c.size();
        std::string whole;
        whole.reserve(size);
        for (const auto c : chunks) whole += tavro::base::as_text(c);
        libdeflate_compressor* c = libdeflate_alloc_compressor(zip::DEFAULT_LEVEL);
        std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, whole.size()));
        const double one = median_secs(repeats, [&] { (void)libdeflate_deflate_compress(c, whole.data(), whole.size(), out.data(), out.size()); });
        libdeflate_free_compressor(c);
        const double pool = median_secs(repeats, [&] { (void)zip::prepare_part_chunks("sheet1.xml", chunks); });
        const double package = median_secs(repeats, [&] {
            auto written = writer::write_workbook_bytes(wb);
            if (!written) std::fprintf(stderr, "write failed: %s\n", written.error().message.c_str());
        });
        const char* name = mode == model::STRING_MODE_INLINE ? "inline" : mode == model::STRING_MODE_AUTO ? "auto" : "shared";
        std::printf("%-7s %9.1f %10.3f %12.3f %14.3f %10.3f %9.3f %14.2f\n", name, size / 1e6, render, one, pool, package,
                    package - render - pool, package / pool);
    }
    return 0;
}
