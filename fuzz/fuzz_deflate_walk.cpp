// The Deflate block walker and the joining of separately compressed pieces, checked against
// libdeflate's own decompressor.
//
// The first byte chooses the mode:
//  - even: the rest is walked as a raw Deflate stream. The walk must stay inside the bytes and
//    either refuse or name a final block that lies inside them. Where libdeflate inflates the
//    same bytes too, both must stop in the same byte, and the stream made non-final and closed
//    by an empty final block must inflate to the same output.
//  - odd: the rest is data cut into pieces; each piece is compressed with libdeflate at a chosen
//    level, every piece but the last made non-final and the pieces joined. The joined stream
//    must inflate to the data, consuming every byte.
#include <libdeflate.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "turbo/write/zip/deflate_walk.hpp"

using namespace tavro;
namespace zip = tavro::turbo::write::zip;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Enough for any input the fuzzer makes at its usual sizes; a stream that inflates to more is
// not compared (its walk is still checked).
constexpr size_t MAX_INFLATED = size_t{1} << 20;
// The odd mode's data after its repetitions, so that the slow levels keep runs fast.
constexpr size_t MAX_DATA = size_t{96} << 10;

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* decompressor() {
    static Decompressor one;
    return one.d;
}

struct Compressors {
    libdeflate_compressor* by_level[13] = {};
    ~Compressors() {
        for (libdeflate_compressor* c : by_level) libdeflate_free_compressor(c);
    }
};

libdeflate_compressor* compressor(int level) {
    static Compressors all;
    if (all.by_level[level] == nullptr) all.by_level[level] = libdeflate_alloc_compressor(level);
    return all.by_level[level];
}

struct Inflated {
    size_t in_used = 0;
    size_t out_size = 0;
};

// libdeflate's inflation of the stream at the start of `s` into `out`; nothing when it fails or
// needs more room than `out` has.
std::optional<Inflated> inflate(std::string_view s, std::string& out) {
    Inflated r;
    if (libdeflate_deflate_decompress_ex(decompressor(), s.data(), s.size(), out.data(), out.size(), &r.in_used,
                                         &r.out_size) != LIBDEFLATE_SUCCESS)
        return std::nullopt;
    return r;
}

void walk_any(std::string_view s) {
    const auto block = zip::find_final_block(as_bytes(s));
    std::string joined = "kept";
    const bool appended = zip::append_non_final(joined, as_bytes(s));
    check(appended == block.has_value());
    if (!block) {
        check(joined == "kept");
        return;
    }
    check(block->header_bit < block->end_bit && block->end_bit <= uint64_t{s.size()} * 8);
    check(((static_cast<uint8_t>(s[block->header_bit / 8]) >> (block->header_bit % 8)) & 1u) == 1u);

    static std::string whole_out(MAX_INFLATED, '\0');
    const auto whole = inflate(s, whole_out);
    if (!whole) return;  // the walk checks no distances and no output size
    check(whole->in_used == (block->end_bit + 7) / 8);
    // Made non-final, the stream is a prefix: an empty final block of fixed codes (BFINAL, type
    // 1, end-of-block code 0000000) ends it, and it inflates to the same bytes.
    joined.erase(0, 4);
    joined.append("\x03\x00", 2);
    std::string closed_out(whole->out_size, '\0');
    const auto closed = inflate(joined, closed_out);
    check(closed && closed->in_used == joined.size() && closed->out_size == whole->out_size &&
          std::string_view(closed_out) == std::string_view(whole_out).substr(0, whole->out_size));
}

std::string compress(std::string_view data, int level) {
    libdeflate_compressor* c = compressor(level);
    check(c != nullptr);
    std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
    const size_t got = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
    check(got != 0);
    out.resize(got);
    return out;
}

// Header: level byte, repeat byte, step byte, cut count byte and that many 16-bit piece lengths;
// the rest is the payload. The data is the payload repeated, each copy's bytes shifted by the
// copy's number times the step, so that runs see long matches and statistics that change along
// the stream (which makes the compressor start new blocks).
void round_trip(const uint8_t* p, size_t n) {
    if (n < 4) return;
    const int level = p[0] % 13;
    const size_t repeats = 1 + (p[1] & 63);
    const uint8_t step = p[2];
    const size_t cuts = p[3] % 9;
    p += 4;
    n -= 4;
    if (n < 2 * cuts) return;
    std::vector<size_t> lengths;
    for (size_t i = 0; i < cuts; ++i) lengths.push_back(p[2 * i] | size_t{p[2 * i + 1]} << 8);
    p += 2 * cuts;
    n -= 2 * cuts;

    std::string data;
    for (size_t r = 0; r < repeats && data.size() + n <= MAX_DATA; ++r)
        for (size_t i = 0; i < n; ++i) data.push_back(static_cast<char>(p[i] + r * step));

    std::string joined;
    size_t at = 0;
    for (size_t k = 0; k <= cuts; ++k) {
        const size_t len = k == cuts ? data.size() - at : std::min(lengths[k], data.size() - at);
        const std::string piece = compress(std::string_view(data).substr(at, len), level);
        at += len;
        // Every stream the compressor makes walks to its last byte.
        const auto block = zip::find_final_block(as_bytes(piece));
        check(block && (block->end_bit + 7) / 8 == piece.size());
        if (k == cuts) {
            joined += piece;
        } else {
            check(zip::append_non_final(joined, as_bytes(piece)));
        }
    }
    std::string back(data.size(), '\0');
    const auto r = inflate(joined, back);
    check(r && r->in_used == joined.size() && r->out_size == data.size() && back == data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if ((data[0] & 1) == 0) {
        walk_any(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    } else {
        round_trip(data + 1, size - 1);
    }
    return 0;
}
