// What writing a package adds to the process's memory, beyond the model it is given: the
// streaming writer should add the same whatever the row count, the in-memory writer holds the
// whole package. Each case runs in a child process of its own, which builds its model, notes
// its resident size, resets the kernel's peak mark and writes; the peak above the mark is the
// writer's. Built by `make build` as build/tavro_stream_memory.
//   tavro_stream_memory                     every writer and mode at 62,500 to 2,000,000 rows, the
//                                           streaming writer to 4,000,000
//   tavro_stream_memory WRITER MODE ROWS    one case: WRITER stream|memory, MODE inline|shared|grid
// The rows are those of bench/write_bench.py's cells workload: a number, one of 50 repeated
// texts, a unique text and a date. The grid case writes a rows x 4 numeric grid (no model cells).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cells_model.hpp"
#include "turbo/write/model/model.hpp"
#include "turbo/write/writer/package.hpp"

using namespace tavro::turbo::write;

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    }
    return -1;
}

model::Workbook grid_model(uint32_t rows) {
    model::Workbook wb = model::Workbook::default_();
    auto values = std::make_shared<std::vector<double>>(size_t{rows} * 4);
    for (size_t i = 0; i < values->size(); ++i) (*values)[i] = static_cast<double>(i) * 1.5;
    wb.numeric_grid = model::NumericGrid{"Sheet1", rows, 4, std::move(values)};
    return wb;
}

int run_case(const std::string& writer, const std::string& mode, uint32_t rows) {
    const model::Workbook wb = mode == "grid" ? grid_model(rows) : bench::cells_model(rows, mode == "shared");
    const long model_rss = status_kib("VmRSS");
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // resets VmHWM to the current resident size
    }
    char path[] = "/tmp/tavro_stream_memory_XXXXXX.xlsx";
    const int fd = mkstemps(path, 5);
    if (fd < 0) return 1;
    close(fd);
    const auto written = writer::write_workbook_file(wb, path, writer == "stream");
    const long peak = status_kib("VmHWM");
    std::remove(path);
    if (!written) {
        std::fprintf(stderr, "write failed: %s\n", written.error().message.c_str());
        return 1;
    }
    std::printf("%ld %ld\n", model_rss, peak - model_rss);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4) return run_case(argv[1], argv[2], static_cast<uint32_t>(std::atol(argv[3])));
    // The children run this same program; "/proc/self/exe" would name the shell popen starts.
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return 1;
    self[len] = '\0';
    // The in-memory writer holds the whole package: 4,000,000 rows of it would need gigabytes.
    const std::vector<uint32_t> row_counts = {62'500, 250'000, 1'000'000, 2'000'000, 4'000'000};
    std::printf("%-8s %-7s %10s %12s %14s\n", "writer", "mode", "rows", "model MiB", "writer adds MiB");
    for (const char* writer : {"stream", "memory"}) {
        for (const char* mode : {"inline", "shared", "grid"}) {
            for (uint32_t rows : row_counts) {
                if (std::strcmp(writer, "memory") == 0 && rows > 2'000'000) continue;
                const std::string cmd = std::string(self) + " " + writer + " " + mode + " " + std::to_string(rows);
                FILE* child = popen(cmd.c_str(), "r");
                long model_kib = 0, added_kib = 0;
                const bool ok = child && std::fscanf(child, "%ld %ld", &model_kib, &added_kib) == 2;
                if (child) pclose(child);
                if (!ok) {
                    std::printf("%-8s %-7s %10u   failed\n", writer, mode, rows);
                    continue;
                }
                std::printf("%-8s %-7s %10u %12.0f %14.1f\n", writer, mode, rows, model_kib / 1024.0, added_kib / 1024.0);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
