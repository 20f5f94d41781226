// The write side's innermost loops, side by side with their floors: escaping cell text (clean
// ASCII, clean non-ASCII, text with entities) against a plain append, number text, and one
// in-memory archive of XML parts against libdeflate alone, and interning into the shared-strings
// table. Prints median MB/s (or items per second) over the repeats.
//   tavro_write_helpers [REPEATS]
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "turbo/write/model/model.hpp"
#include "turbo/write/xml/xml.hpp"
#include "turbo/write/zip/zip.hpp"

using namespace tavro::turbo::write;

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

std::vector<std::string> texts(const std::string& word, size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.push_back(word + std::to_string(i));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = std::max(argc > 1 ? std::atoi(argv[1]) : 7, 1);
    const size_t cells = 1'000'000;
    struct Set {
        const char* label;
        std::vector<std::string> cells;
    };
    const Set sets[] = {
        {"clean ascii", texts("Quarterly revenue, region north ", cells)},
        {"clean utf-8", texts("\xE5\x8C\x97\xE5\x8C\xBA\xE3\x81\xAE\xE5\xA3\xB2\xE4\xB8\x8A\xE9\xAB\x98 ", cells)},
        {"entities", texts("R&D <draft> \"q\" a_b ", cells)},
    };
    std::string out;
    for (const Set& s : sets) {
        size_t bytes = 0;
        for (const auto& t : s.cells) bytes += t.size();
        const double plain = median_mbps(bytes, repeats, [&] {
            out.clear();
            for (const auto& t : s.cells) out.append(t);
        });
        const double esc = median_mbps(bytes, repeats, [&] {
            out.clear();
            for (const auto& t : s.cells) xml::write_escaped(out, t, false);
        });
        std::printf("%-12s append %8.0f MB/s  write_escaped %8.0f MB/s\n", s.label, plain, esc);
    }

    std::vector<double> numbers;
    for (size_t i = 0; i < cells; ++i) numbers.push_back(static_cast<double>(i) * 1.37 - 5000.0);
    const double f64 = median_mbps(cells * 8, repeats, [&] {
        out.clear();
        for (const double v : numbers) xml::write_f64(out, v);
    });
    std::printf("write_f64    %8.1f M numbers/s\n", f64 / 8);

    std::string part;
    for (size_t r = 1; r <= 200'000; ++r) {
        part += "<row r=\"";
        xml::write_u32(part, static_cast<uint32_t>(r));
        part += "\"><c r=\"";
        xml::write_coord(part, static_cast<uint32_t>(r), 1);
        part += "\"><v>";
        xml::write_f64(part, static_cast<double>(r) * 0.5);
        part += "</v></c></row>";
    }
    const double raw = median_mbps(part.size() * 4, repeats, [&] {
        libdeflate_compressor* c = libdeflate_alloc_compressor(zip::DEFAULT_LEVEL);
        std::vector<uint8_t> buf(part.size());
        for (int i = 0; i < 4; ++i) (void)libdeflate_deflate_compress(c, part.data(), part.size(), buf.data(), buf.size());
        libdeflate_free_compressor(c);
    });
    const double archive = median_mbps(part.size() * 4, repeats, [&] {
        zip::ZipWriter w;
        for (int i = 0; i < 4; ++i) (void)w.add("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", part);
        const std::string z = std::move(w).finish();
        if (z.empty()) std::abort();
    });
    std::printf("zip 4 parts  libdeflate %8.0f MB/s  ZipWriter %8.0f MB/s\n", raw, archive);

    // The string columns of the cells workload (one of 50 repeated texts and one unique text a
    // row, 1,000,000 rows), and each kind alone; a fresh table each repeat.
    std::vector<std::string> repeated, unique, mixed;
    for (size_t r = 0; r < cells; ++r) {
        repeated.push_back("cat" + std::to_string(r % 50));
        unique.push_back("id-" + std::to_string(r));
        mixed.push_back(repeated.back());
        mixed.push_back(unique.back());
    }
    for (const auto& [label, list] : {std::pair<const char*, const std::vector<std::string>*>{"repeated", &repeated},
                                      {"unique", &unique},
                                      {"cells mix", &mixed}}) {
        const double rate = median_mbps(list->size(), repeats, [&] {
            model::SstBuilder sst;
            for (const auto& t : *list) (void)sst.intern(t);
            if (sst.total() != list->size()) std::abort();
        });
        std::printf("intern %-10s %8.1f M texts/s\n", label, rate);
    }
    return 0;
}
