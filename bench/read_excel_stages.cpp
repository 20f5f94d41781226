// Wall time of each stage of one read_excel load and conversion, so that work on speed starts
// from where the time goes:
//   tavro_read_excel_stages FILE [REPEATS [THREADS]]
// open (the opener reads the workbook's structure), range (the first sheet's cells), infer (the
// dtype of every column from the first 1,000 data rows) and convert (every column of every data
// row into Arrow, with promotion). Prints the median of each stage in milliseconds; THREADS caps
// the worker pool (1 shows the work a stage does, all of it on one thread). Built by
// `make build` as build/tavro_read_excel_stages.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "data/arrow_columns.hpp"
#include "pool/pool.hpp"
#include "sheetreader/workbook.hpp"
#include "types/dtype/dtype.hpp"

using namespace tavro;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEATS [THREADS]]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 0;
    std::optional<pool::ScopedLimit> limit;
    if (threads > 0) limit.emplace(static_cast<size_t>(threads));
    std::vector<double> open_ms, range_ms, infer_ms, convert_ms;
    for (int i = 0; i < repeats; ++i) {
        auto t0 = Clock::now();
        auto book = sheetreader::open_path(path);
        if (!book) {
            std::fprintf(stderr, "open: %s\n", book.error().message.c_str());
            return 1;
        }
        open_ms.push_back(ms_since(t0));

        t0 = Clock::now();
        const std::string sheet = (*book)->sheets().at(0).name;
        auto range = (*book)->worksheet_range(sheet, {});
        if (!range) {
            std::fprintf(stderr, "range: %s\n", range.error().message.c_str());
            return 1;
        }
        range_ms.push_back(ms_since(t0));

        t0 = Clock::now();
        const size_t height = range->height();
        std::vector<data::ColumnToConvert> columns;
        for (size_t c = 0; c < range->width(); ++c) {
            auto d = types::dtype::get_dtype_for_column(*range, 1, std::min<size_t>(height, 1001), c,
                                                        types::dtype::DTypeCoercion::Coerce, false);
            columns.push_back(data::ColumnToConvert{"c" + std::to_string(c), c, d ? *d : types::dtype::DType::String, true});
        }
        infer_ms.push_back(ms_since(t0));

        t0 = Clock::now();
        std::vector<data::DTypePromotion> promotions;
        auto batch = data::record_batch_from_data_and_columns_with_row_selector(
            columns, *range, data::RowSelector(data::RowSelector::Range{1, height}), false, false, promotions);
        if (!batch) {
            std::fprintf(stderr, "convert failed\n");
            return 1;
        }
        convert_ms.push_back(ms_since(t0));
        if (i == 0)
            std::printf("%zu rows x %zu columns, %zu cells\n", static_cast<size_t>(batch->num_rows()), columns.size(),
                        range->entries().size());
    }
    std::printf("open %8.1f ms\nrange %7.1f ms\ninfer %7.1f ms\nconvert %5.1f ms\n", median(open_ms), median(range_ms),
                median(infer_ms), median(convert_ms));
    return 0;
}
