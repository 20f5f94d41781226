// Row and column edits of one worksheet part, side by side with their floors: a plain copy of the
// part and one pass of the XML tokenizer over it. The sheet has 100,000 rows of ten numbers, a
// formula per row and a shared formula down one column, and after its sheet data 10,000 merges
// and 10,000 validations; the fixups of that tail and a move of 1,000 rows are timed too. Prints
// median MB/s over the repeats.
//   tavro_structural_edits [REPEATS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "turbo/fixup/fixup.hpp"
#include "turbo/mutate/mutate.hpp"
#include "turbo/structural/xml_syntax.hpp"

using namespace tavro;
using namespace tavro::turbo;

namespace {

template <class F>
double median_mbps(size_t bytes, int repeats, F&& body) {
    std::vector<double> secs;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(secs.begin(), secs.end());
    return static_cast<double>(bytes) / 1e6 / secs[secs.size() / 2];
}

std::string make_sheet(int rows) {
    std::string s = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                    "<dimension ref=\"A1:L100000\"/><sheetData>";
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        s += "<row r=\"" + n + "\">";
        for (char c = 'A'; c <= 'J'; ++c) s += std::string("<c r=\"") + c + n + "\"><v>" + n + "</v></c>";
        s += "<c r=\"K" + n + "\"><f>SUM(A" + n + ":J" + n + ")</f><v>0</v></c>";
        s += r == 1 ? "<c r=\"L1\"><f t=\"shared\" ref=\"L1:L" + std::to_string(rows) + "\" si=\"0\">K1*2</f></c>"
                    : "<c r=\"L" + n + "\"><f t=\"shared\" si=\"0\"/></c>";
        s += "</row>";
    }
    s += "</sheetData><mergeCells count=\"10000\">";
    for (int r = 1; r <= 10000; ++r) s += "<mergeCell ref=\"M" + std::to_string(r * 5) + ":N" + std::to_string(r * 5) + "\"/>";
    s += "</mergeCells><dataValidations count=\"10000\">";
    for (int r = 1; r <= 10000; ++r) {
        const std::string n = std::to_string(r * 7);
        s += "<dataValidation type=\"custom\" sqref=\"O" + n + ":O" + n + "\"><formula1>O" + n + "&gt;0</formula1></dataValidation>";
    }
    return s + "</dataValidations></worksheet>";
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string part = make_sheet(100000);
    const Bytes bytes = as_bytes(part);
    size_t sink = 0;
    std::printf("part: %.1f MB\n", static_cast<double>(part.size()) / 1e6);
    std::printf("%-34s %8.0f MB/s\n", "copy (floor)", median_mbps(part.size(), repeats, [&] {
                    std::string copy(part);
                    sink += copy.size();
                }));
    std::printf("%-34s %8.0f MB/s\n", "XML tokenizer pass (floor)", median_mbps(part.size(), repeats, [&] {
                    size_t pos = 0;
                    while (auto m = structural::next_markup(bytes, pos)) pos = m->end, ++sink;
                }));
    struct Edit {
        const char* name;
        bool is_col;
        uint32_t at;
        int64_t delta;
    };
    for (const Edit& e : {Edit{"insert 3 rows mid-sheet", false, 50000, 3}, Edit{"delete 3 rows mid-sheet", false, 50000, -3},
                          Edit{"insert 1 row below the data", false, 200000, 1}, Edit{"insert 1 column at B", true, 2, 1}}) {
        std::printf("%-34s %8.0f MB/s\n", e.name, median_mbps(part.size(), repeats, [&] {
                        const auto r = e.is_col ? mutate::shift_cols(bytes, e.at, e.delta, "Data")
                                                : mutate::shift_rows(bytes, e.at, e.delta, "Data");
                        sink += r.bytes.size();
                    }));
    }
    std::printf("%-34s %8.0f MB/s\n", "sheet fixups, 3 rows deleted", median_mbps(part.size(), repeats, [&] {
                    sink += fixup::fixup_sheet_xml(bytes, {false, 50000, -3}, "Data").bytes.size();
                }));
    std::printf("%-34s %8.0f MB/s\n", "move 1,000 rows by 10 rows", median_mbps(part.size(), repeats, [&] {
                    sink += mutate::move_range(bytes, 40000, 1, 41000, 11, 10, 0, true).bytes.size();
                }));
    return sink == 0;
}
