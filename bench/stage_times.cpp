// Wall time of each stage of one fast-reader load, so that work on speed starts from where the
// time goes. The stages run one after another here; in a load the shared strings (inflate and
// parse) run on their own thread beside the sheet inflate.
//   tavro_stage_times FILE.xlsx [SHEET_ENTRY] [REPEATS]
// Prints, per stage, the median over the repeats in milliseconds. Built by `make build` as
// build/tavro_stage_times. Environment: REGIONS=n cuts n regions; LOAD_ONLY=1 times only whole
// loads (for a profiler); TASK_TRACE=1 prints each region task's start, end and CPU time (a task
// whose CPU time is far below its wall time lost its core); SCAN_REPEATS=n scans the regions n
// times per repeat, SCAN_ONLY=1 stops each repeat after its scans, SERIAL=1 scans them on one
// thread. Two builds compare best by "regions, cpu summed" under SERIAL=1 SCAN_ONLY=1, run
// alternately: one core each, the least disturbed by other work on the machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "pool/pool.hpp"
#include "turbo/fsio/fsio.hpp"
#include "turbo/driver/driver.hpp"
#include "turbo/scan/arrow_convert.hpp"
#include "turbo/scan/parallel.hpp"
#include "turbo/structural/sst.hpp"
#include "turbo/zipmin/zipmin.hpp"

using namespace tavro::turbo;
using namespace tavro::turbo::driver;
using fsio::read_file;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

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
    // As the driver cuts: a few regions per thread on large sheet data (REGIONS=n overrides).
    const size_t threads = std::max<size_t>(tavro::pool::thread_count(), 1);
    auto region_count = [&](size_t bytes) {
        if (std::getenv("REGIONS")) return std::max<size_t>(std::strtoul(std::getenv("REGIONS"), nullptr, 10), 1);
        return std::clamp(bytes >> 20, threads, 4 * threads);
    };
    // LOAD_ONLY=1: only the whole load, repeated (for a profiler).
    const bool load_only = std::getenv("LOAD_ONLY") != nullptr;
    const bool scan_only = std::getenv("SCAN_ONLY") != nullptr;
    const int scan_repeats = std::max(std::getenv("SCAN_REPEATS") ? std::atoi(std::getenv("SCAN_REPEATS")) : 1, 1);
    for (int rep = 0; rep < repeats; ++rep) {
        if (load_only) {
            auto t = Clock::now();
            auto wb = read_workbook_turbo_filtered(argv[1], Features{Features::VALUES}, 0);
            if (!wb) die("load");
            note("read_workbook_turbo_filtered", ms_since(t));
            continue;
        }
        auto total = Clock::now();
        auto t = Clock::now();
        auto bytes = read_file(argv[1]);
        if (!bytes) die("cannot read file");
        note("read file", ms_since(t));

        // The shared strings: on a thread of their own in a load, beside the sheet inflate.
        t = Clock::now();
        auto sst_part = zipmin::read_entry(*bytes, "xl/sharedStrings.xml");
        if (!sst_part) die("shared strings");
        note("inflate shared strings", ms_since(t));
        t = Clock::now();
        std::shared_ptr<const structural::StringArena> sst;
        if (*sst_part) sst = std::make_shared<const structural::StringArena>(structural::parse_shared_strings(**sst_part));
        note("parse shared strings", ms_since(t));

        t = Clock::now();
        auto part = zipmin::read_entry(*bytes, entry);
        if (!part || !*part) die("sheet entry");
        note("inflate sheet", ms_since(t));

        // A load locates only the start of the sheet data and its last end tag here; its region
        // tasks look for an earlier end tag in their own bytes (not timed apart below).
        t = Clock::now();
        const std::span<const uint8_t> whole(**part);
        auto bounds = scan::sheet_data_bounds(whole);
        if (!bounds) die("range");
        const std::pair<size_t, size_t> range_value{bounds->start, bounds->last_end};
        const auto* range = &range_value;
        note("locate sheet data", ms_since(t));

        // The same cut as parse_parallel (approximately), to time scan and merge apart.
        const size_t regions = region_count(range->second - range->first);
        std::vector<size_t> cuts{range->first};
        const std::string_view text(reinterpret_cast<const char*>(whole.data()), whole.size());
        for (size_t k = 1; k < regions; ++k) {
            const size_t f = range->first + k * (range->second - range->first) / regions;
            const size_t q = text.find("<row ", f);
            if (q != std::string_view::npos && q < range->second && q > cuts.back()) cuts.push_back(q);
        }
        cuts.push_back(range->second);
        // SCAN_REPEATS=n scans the regions n times over the same bytes (each scan noted apart);
        // with SCAN_ONLY=1 the load stops after them: the scan alone, for a profiler or an A/B.
        // SERIAL=1 scans the same regions one after another on this thread: one core's work,
        // steadier than the pool's when other processes share the machine.
        std::vector<tavro::turbo::error::Result<scan::Partial>> results;
        for (int scan_rep = 0; scan_rep < scan_repeats; ++scan_rep) {
            t = Clock::now();
            std::vector<double> cpu(cuts.size() - 1);
            auto scan_one = [&](size_t i) {
                const double c0 = thread_cpu_ms();
                const double w0 = ms_since(t);
                auto r = scan::parse_region(whole, cuts[i], cuts[i + 1], i == 0, sst.get(), {});
                cpu[i] = thread_cpu_ms() - c0;
                if (std::getenv("TASK_TRACE"))
                    std::fprintf(stderr, "task %zu: start %.1f end %.1f cpu %.1f\n", i, w0, ms_since(t), cpu[i]);
                return r;
            };
            if (std::getenv("SERIAL")) {
                results.clear();
                for (size_t i = 0; i + 1 < cuts.size(); ++i) results.push_back(scan_one(i));
            } else {
                results = tavro::pool::parallel_map(cuts.size() - 1, scan_one);
            }
            note("regions (parallel)", ms_since(t));
            // CPU time of the slowest region: what the stage would take with a core for each.
            note("  slowest region, cpu", *std::max_element(cpu.begin(), cpu.end()));
            // CPU of all regions together: the scan's cost whatever the number of cores, and
            // per byte of sheet data, the figure to compare two builds by on a busy machine.
            double cpu_sum = 0;
            for (double c : cpu) cpu_sum += c;
            note("  regions, cpu summed", cpu_sum);
            note("  regions, cpu ns per byte", cpu_sum * 1e6 / static_cast<double>(range->second - range->first));
        }
        if (scan_only) continue;
        std::vector<scan::Partial> parts;
        for (auto& r : results) {
            if (!r) die("region");
            parts.push_back(std::move(*r));
        }
        t = Clock::now();
        auto merged = scan::merge_partials(std::move(parts), {}, scan::Placement::Deferred);
        if (!merged) die("merge");
        note("merge (cells left unplaced)", ms_since(t));

        t = Clock::now();
        auto cols = scan::into_arrow_columns(std::move(*merged));
        if (!cols) die("convert");
        note("convert (places the cells)", ms_since(t));
        note("sum of stages", ms_since(total));

        t = Clock::now();
        auto wb = read_workbook_turbo_filtered(argv[1], Features{Features::VALUES}, 0);
        if (!wb) die("load");
        note("read_workbook_turbo_filtered", ms_since(t));
    }
    for (const auto& stage : order) {
        auto v = times[stage];
        std::sort(v.begin(), v.end());
        const bool per_byte = stage.find("per byte") != std::string::npos;
        std::printf("%-30s %8.2f %s\n", stage.c_str(), v[v.size() / 2], per_byte ? "ns" : "ms");
    }
    return 0;
}
