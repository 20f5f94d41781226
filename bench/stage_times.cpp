// Wall time of each stage of one fast-reader load, so that work on speed starts from where the
// time goes: only the stages that run on the calling thread cost more than scan / threads.
//   tavro_stage_times FILE.xlsx [SHEET_ENTRY] [REPEATS]
// Prints, per stage, the median over the repeats in milliseconds. Built by `make build` as
// build/tavro_stage_times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pool/pool.hpp"
#include "turbo/fsio.hpp"
#include "turbo/mod.hpp"
#include "turbo/scan/arrow_convert.hpp"
#include "turbo/scan/parallel.hpp"
#include "turbo/scan/sst.hpp"
#include "turbo/zipmin.hpp"

using namespace tavro::turbo;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ENTRY] [REPEATS]\n", argv[0]);
        return 2;
    }
    const std::string entry = argc > 2 ? argv[2] : "xl/worksheets/sheet1.xml";
    const int repeats = std::max(argc > 3 ? std::atoi(argv[3]) : 5, 1);
    std::map<std::string, std::vector<double>> times;
    std::vector<std::string> order;
    auto note = [&](const std::string& stage, double ms) {
        if (!times.count(stage)) order.push_back(stage);
        times[stage].push_back(ms);
    };
    const size_t regions = std::getenv("REGIONS") ? std::strtoul(std::getenv("REGIONS"), nullptr, 10) : tavro::pool::thread_count();
    for (int rep = 0; rep < repeats; ++rep) {
        auto total = Clock::now();
        auto t = Clock::now();
        auto bytes = read_file(argv[1]);
        if (!bytes) die("cannot read file");
        note("read file", ms_since(t));

        t = Clock::now();
        auto sst_part = zipmin::read_entry(*bytes, "xl/sharedStrings.xml");
        if (!sst_part) die("shared strings");
        note("inflate shared strings", ms_since(t));
        t = Clock::now();
        std::shared_ptr<const scan::StringArena> sst;
        if (*sst_part) sst = std::make_shared<const scan::StringArena>(scan::parse_shared_strings(**sst_part));
        note("parse shared strings", ms_since(t));

        t = Clock::now();
        auto part = zipmin::read_entry(*bytes, entry);
        if (!part || !*part) die("sheet entry");
        note("inflate sheet", ms_since(t));

        t = Clock::now();
        auto merged = scan::parse_parallel(**part, regions, sst, {});
        if (!merged) die("scan");
        note("scan + merge", ms_since(t));

        // The same cut as parse_parallel (approximately), to time scan and merge apart.
        {
            const std::span<const uint8_t> whole(**part);
            auto range = scan::sheet_data_region(whole);
            if (!range) die("range");
            std::vector<size_t> cuts{range->first};
            const std::string_view text(reinterpret_cast<const char*>(whole.data()), whole.size());
            for (size_t k = 1; k < regions; ++k) {
                const size_t f = range->first + k * (range->second - range->first) / regions;
                const size_t q = text.find("<row ", f);
                if (q != std::string_view::npos && q < range->second && q > cuts.back()) cuts.push_back(q);
            }
            cuts.push_back(range->second);
            t = Clock::now();
            auto results = tavro::pool::parallel_map(cuts.size() - 1, [&](size_t i) {
                return scan::parse_region(whole, cuts[i], cuts[i + 1], i == 0, sst.get(), {});
            });
            note("  regions (parallel)", ms_since(t));
            std::vector<scan::Partial> parts;
            for (auto& r : results) {
                if (!r) die("region");
                parts.push_back(std::move(*r));
            }
            t = Clock::now();
            auto m = scan::merge_partials(std::move(parts), {});
            if (!m) die("merge");
            note("  merge", ms_since(t));
        }

        t = Clock::now();
        auto cols = std::move(*merged).into_arrow_columns();
        if (!cols) die("convert");
        note("convert", ms_since(t));
        note("sum of stages", ms_since(total));

        t = Clock::now();
        auto wb = read_workbook_turbo_filtered(argv[1], Features{Features::VALUES}, 0);
        if (!wb) die("load");
        note("read_workbook_turbo_filtered", ms_since(t));
    }
    for (const auto& stage : order) {
        auto v = times[stage];
        std::sort(v.begin(), v.end());
        std::printf("%-30s %8.2f ms\n", stage.c_str(), v[v.size() / 2]);
    }
    return 0;
}
