#include "turbo/zipmin/parallel_inflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "pool/pool.hpp"
#include "turbo/zipmin/inflate_stream.hpp"

namespace tavro::turbo::zipmin {

// Wraps a buffer this file filled into the RawBuffer callers take.
class ParallelInflate {
public:
    static RawBuffer wrap(std::unique_ptr<uint8_t[]> data, size_t size) {
        RawBuffer b;
        b.data_ = std::move(data);
        b.size_ = size;
        return b;
    }
};

namespace {

constexpr size_t WINDOW = WindowlessOutput::WINDOW;
constexpr uint64_t NO_START = UINT64_MAX;
// What inflate trusts a payload to expand to at most (see zipmin.cpp).
constexpr uint64_t MAX_DEFLATE_RATIO = 1032;
constexpr uint64_t DEFLATE_SLACK = 1024;

// Up to 57 bits of the payload from bit `at`, zeros past its end.
uint64_t bits_at(Bytes in, uint64_t at) {
    const size_t byte = static_cast<size_t>(at >> 3);
    uint64_t w = 0;
    if (byte < in.size() && in.size() - byte >= 8) {
        std::memcpy(&w, in.data() + byte, 8);
    } else {
        for (size_t i = 0; i < 8 && byte + i < in.size(); ++i) w |= uint64_t{in[byte + i]} << (8 * i);
    }
    return w >> (at & 7);
}

// The cheap filter before a real decode: a block header at `bit` that is not final, uses dynamic
// codes, declares table sizes in range and a complete code-length code (encoders write complete
// codes, random bits rarely read as one).
bool plausible_header(Bytes in, uint64_t bit, bool final_too = false) {
    const uint64_t h = bits_at(in, bit);
    if ((h & (final_too ? 6 : 7)) != 4) return false;  // final bit 0 (unless allowed), block type 2
    if (((h >> 3) & 31) > 29 || ((h >> 8) & 31) > 29) return false;
    const unsigned hclen = static_cast<unsigned>((h >> 13) & 15) + 4;
    const uint64_t lens = bits_at(in, bit + 17);
    unsigned kraft = 0;
    for (unsigned i = 0; i < hclen; ++i) {
        const unsigned l = static_cast<unsigned>((lens >> (3 * i)) & 7);
        if (l) kraft += 128u >> l;
    }
    return kraft == 128;
}

// Whether the block after one that ends at `bit` starts like a block: a stored block with its
// length check, a fixed-code one, or a dynamic one with a complete code-length code.
bool next_header_ok(Bytes in, uint64_t bit) {
    const uint64_t h = bits_at(in, bit);
    switch ((h >> 1) & 3) {
        case 0: {
            const uint64_t byte = (bit + 3 + 7) / 8;
            if (byte + 4 > in.size()) return false;
            const auto at = static_cast<size_t>(byte);
            return (in[at] ^ in[at + 2]) == 0xFF && (in[at + 1] ^ in[at + 3]) == 0xFF;
        }
        case 1: return true;
        case 2: return plausible_header(in, bit, true);
        default: return false;
    }
}

// The first bit in [from, to) where a block starts as far as can be told without its window:
// a plausible header whose block decodes to its end-of-block code, followed by another block
// that does. NO_START when there is none (a range of stored or fixed-code blocks only).
uint64_t find_start(Bytes in, uint64_t from, uint64_t to) {
    // 48 positions at a time (bits_at gives at least 57): those whose three header bits read
    // 0, 0, 1 (one in eight).
    for (uint64_t at = from; at < to; at += 48) {
        const uint64_t w = bits_at(in, at);
        uint64_t cand = ~w & ~(w >> 1) & (w >> 2) & ((uint64_t{1} << 48) - 1);
        while (cand) {
            const uint64_t bit = at + static_cast<unsigned>(std::countr_zero(cand));
            cand &= cand - 1;
            if (bit >= to) break;
            if (!plausible_header(in, bit)) continue;
            DeflateBlocks blocks(in, bit);
            const auto first = blocks.next();
            if (first && !first->final && next_header_ok(in, first->end_bit)) return bit;
        }
    }
    return NO_START;
}

// The blocks decoded from one start, without their window, up to a block end that is another
// start (or to the final block).
struct Run {
    bool ok = false;
    size_t next = 0;  // the start it ended on; the number of starts after the final block
    uint64_t out = 0;
    std::vector<DeflateBlock> blocks;
    std::vector<uint16_t> tail;  // the last min(out, WINDOW) symbols
};

Run decode_run(Bytes in, const std::vector<uint64_t>& starts, size_t j, uint64_t cap) {
    Run r;
    const size_t m = starts.size();
    DeflateBlocks blocks(in, starts[j]);
    WindowlessOutput o;
    size_t k = j + 1;
    for (;;) {
        const auto b = blocks.next(o);
        if (!b || o.size() > cap) return r;
        r.blocks.push_back(*b);
        if (b->final) {
            k = m;
            break;
        }
        // A start the run has passed without a block ending on it was no block start.
        while (k < m && starts[k] < b->end_bit) ++k;
        if (k < m && starts[k] == b->end_bit) break;
    }
    r.ok = true;
    r.next = k;
    r.out = o.size();
    r.tail.assign(o.tail(), o.tail() + o.tail_size());
    return r;
}

// A stretch of output decoded by one task: the runs it joins, where it goes, and its window.
struct Piece {
    std::vector<size_t> runs;
    uint64_t offset = 0;
    uint64_t out = 0;
    std::vector<uint8_t> window;  // the output before it, at most WINDOW bytes
};

// The last WINDOW bytes of `before` followed by `after`'s `n` bytes, into `dst`.
void join_window(const std::vector<uint8_t>& before, const uint8_t* after, size_t n, std::vector<uint8_t>& dst) {
    const size_t keep = std::min(before.size(), WINDOW - std::min(WINDOW, n));
    dst.assign(before.end() - static_cast<std::ptrdiff_t>(keep), before.end());
    const size_t take = std::min(n, WINDOW);
    dst.insert(dst.end(), after + (n - take), after + n);
}

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() {
        if (d) libdeflate_free_decompressor(d);
    }
};

// Decodes piece `p` into `out` at its offset, writing nothing else, and checks that it ends with
// the next piece's window.
bool decode_piece(Bytes in, const std::vector<Run>& runs, const std::vector<Piece>& pieces, size_t p, uint8_t* out) {
    const Piece& pc = pieces[p];
    std::vector<DeflateBlock> blocks;
    for (size_t r : pc.runs) blocks.insert(blocks.end(), runs[r].blocks.begin(), runs[r].blocks.end());
    Decompressor dec;
    if (!dec.d) return false;
    std::vector<uint8_t> scratch, joined, first;
    uint8_t* const base = out + pc.offset;
    uint64_t q = 0;
    // Runs of coded blocks, each stored block on its own: a stored block's padding depends on
    // its bit position, which shifting a run to a byte boundary would change.
    for (size_t i = 0; i < blocks.size();) {
        size_t e = i + 1;
        uint64_t n = blocks[i].out_size;
        if (blocks[i].stored_at == UINT64_MAX)
            while (e < blocks.size() && blocks[e].stored_at == UINT64_MAX) n += blocks[e++].out_size;
        if (n > pc.out - q) return false;
        Bytes window;
        if (q >= WINDOW) {
            window = Bytes(base + q - WINDOW, WINDOW);
        } else if (q == 0) {
            window = Bytes(pc.window.data(), pc.window.size());
        } else {
            join_window(pc.window, base, static_cast<size_t>(q), joined);
            window = Bytes(joined.data(), joined.size());
        }
        if (window.size() > q && blocks[i].stored_at == UINT64_MAX) {
            // libdeflate would rewrite the window before the piece, in another piece's output:
            // the blocks up to WINDOW bytes of output go through a buffer of their own.
            e = i + 1;
            n = blocks[i].out_size;
            while (e < blocks.size() && blocks[e].stored_at == UINT64_MAX && q + n < WINDOW) n += blocks[e++].out_size;
            if (n > pc.out - q) return false;
            first.resize(window.size() + static_cast<size_t>(n));
            if (!inflate_run(dec.d, in, blocks.data() + i, e - i, n, window, first.data() + window.size(), scratch))
                return false;
            std::memcpy(base + q, first.data() + window.size(), static_cast<size_t>(n));
        } else if (!inflate_run(dec.d, in, blocks.data() + i, e - i, n, window, base + q, scratch)) {
            return false;
        }
        q += n;
        i = e;
    }
    if (q != pc.out) return false;
    if (p + 1 == pieces.size()) return true;
    const std::vector<uint8_t>& next = pieces[p + 1].window;
    const size_t own = static_cast<size_t>(std::min<uint64_t>(next.size(), pc.out));
    return std::memcmp(next.data() + next.size() - own, base + pc.out - own, own) == 0;
}

}  // namespace

std::optional<ParallelInflated> try_inflate_parallel(Bytes in, uint64_t declared_size, size_t ranges,
                                                     size_t min_range, ParallelInflateTimes* times) {
    auto t0 = std::chrono::steady_clock::now();
    auto lap = [&](double ParallelInflateTimes::*field) {
        const auto t1 = std::chrono::steady_clock::now();
        if (times) times->*field = std::chrono::duration<double>(t1 - t0).count();
        t0 = t1;
    };
    if (in.empty() || declared_size == 0) return std::nullopt;
    uint64_t cap = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(in.size()), MAX_DEFLATE_RATIO, &cap) ||
        __builtin_add_overflow(cap, DEFLATE_SLACK, &cap))
        cap = UINT64_MAX;
    cap = std::min(cap, declared_size);
    if (cap > SIZE_MAX / 2) return std::nullopt;

    size_t n = ranges ? ranges : pool::thread_count() * 4;
    n = std::max<size_t>(1, std::min(n, in.size() / std::max<size_t>(min_range, 1)));
    auto bound = [&](size_t i) { return static_cast<uint64_t>(in.size()) * i / n * 8; };

    // 1. A likely block start in every range but the first.
    const auto found = pool::parallel_map(n - 1, [&](size_t i) { return find_start(in, bound(i + 1), bound(i + 2)); });
    std::vector<uint64_t> starts{0};
    for (uint64_t s : found)
        if (s != NO_START) starts.push_back(s);
    lap(&ParallelInflateTimes::search);

    // 2. The blocks from every start, decoded without their window.
    const auto runs = pool::parallel_map(starts.size(), [&](size_t j) { return decode_run(in, starts, j, cap); });
    lap(&ParallelInflateTimes::runs);

    // 3. The chain of runs from the first bit, and each piece's window.
    std::vector<Piece> pieces;
    std::vector<uint8_t> window, next;
    std::vector<uint16_t> lut(256 + WINDOW);
    uint64_t total = 0;
    for (size_t j = 0;;) {
        const Run& r = runs[j];
        if (!r.ok) return std::nullopt;
        pieces.push_back(Piece{{j}, total, r.out, window});
        // The next window: what is left of this one, then this run's last symbols resolved.
        const size_t missing = WINDOW - window.size();  // window bytes before the payload's start
        const size_t keep = r.out < WINDOW ? std::min(window.size(), static_cast<size_t>(WINDOW - r.out)) : 0;
        next.assign(window.end() - static_cast<std::ptrdiff_t>(keep), window.end());
        // Symbol to byte through one table: bytes as they are, window bytes looked up; a marker
        // before the payload's first byte reads as 256 and gives up.
        for (size_t k = 0; k < 256; ++k) lut[k] = static_cast<uint16_t>(k);
        for (size_t k = 0; k < WINDOW; ++k) lut[256 + k] = k < missing ? 256 : window[k - missing];
        const size_t at = next.size();
        next.resize(at + r.tail.size());
        uint16_t bad = 0;
        for (size_t i = 0; i < r.tail.size(); ++i) {
            const uint16_t v = lut[r.tail[i]];
            bad |= v;
            next[at + i] = static_cast<uint8_t>(v);
        }
        if (bad & 256) return std::nullopt;
        window.swap(next);
        total += r.out;
        if (total > cap) return std::nullopt;
        if (r.next == starts.size()) break;
        j = r.next;
    }

    lap(&ParallelInflateTimes::chain);

    // 4. Every piece for real.
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[static_cast<size_t>(std::max<uint64_t>(total, 1))]);
    if (!out) return std::nullopt;
    advise_huge_pages(out.get(), total);
    const auto ok = pool::parallel_map(
        pieces.size(), [&](size_t p) { return static_cast<int>(decode_piece(in, runs, pieces, p, out.get())); });
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
    lap(&ParallelInflateTimes::decode);
    ParallelInflated result;
    result.out = ParallelInflate::wrap(std::move(out), static_cast<size_t>(total));
    result.pieces = pieces.size();
    return result;
}

Result<RawBuffer> inflate_parallel(Bytes compressed, uint64_t declared_size, size_t ranges, size_t min_range) {
    if (auto r = try_inflate_parallel(compressed, declared_size, ranges, min_range)) return std::move(r->out);
    return inflate_raw(8, compressed, declared_size);
}

}  // namespace tavro::turbo::zipmin
