#include "turbo/zipmin/inflate_stream.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <system_error>

#include <sys/mman.h>

namespace tavro::turbo::zipmin {

namespace {

constexpr uint64_t WINDOW = 32768;
// What inflate trusts a payload to expand to at most (see zipmin.cpp).
constexpr uint64_t MAX_DEFLATE_RATIO = 1032;
constexpr uint64_t DEFLATE_SLACK = 1024;
// The walker hands its blocks over in batches of about this much output, so the lock is taken a
// few hundred times on a large part rather than once per tiny block.
constexpr uint64_t PUBLISH_BYTES = uint64_t{256} << 10;
// Encoders write blocks of many kilobytes; a payload whose blocks average far less after a few
// thousand of them is not worth walking (its block list would outgrow its output): the stream
// fails and the one-call inflate decodes it.
constexpr uint64_t FEW_BLOCKS = 4096;
// Pages are filled in ahead of the decode by this much at most, in steps of one huge page.
constexpr uint64_t POPULATE_AHEAD = uint64_t{16} << 20;
constexpr uint64_t POPULATE_STEP = uint64_t{2} << 20;
constexpr uint64_t POPULATE_FROM = uint64_t{4} << 20;  // smaller outputs are not worth a thread
constexpr uint64_t MIN_AVERAGE_BLOCK = 256;

// Bits of a payload, least significant first. `pos` runs past the end while zero bytes stand in
// for missing input; the walker checks that no block ends there.
struct BitReader {
    const uint8_t* p;
    size_t size;
    size_t pos = 0;
    uint64_t buf = 0;
    unsigned cnt = 0;

    // At least 56 bits in the buffer afterwards.
    void refill() {
        if (std::endian::native == std::endian::little && pos <= size && size - pos >= 8) {
            uint64_t w;
            std::memcpy(&w, p + pos, 8);
            buf |= w << cnt;
            pos += (63 - cnt) >> 3;
            cnt |= 56;
            return;
        }
        while (cnt <= 56) {
            if (pos < size) buf |= uint64_t{p[pos]} << cnt;
            ++pos;
            cnt += 8;
        }
    }
    uint64_t bit_pos() const { return uint64_t{pos} * 8 - cnt; }
    bool overrun() const { return bit_pos() > uint64_t{size} * 8; }
    uint32_t peek(unsigned n) const { return static_cast<uint32_t>(buf & ((uint64_t{1} << n) - 1)); }
    void drop(unsigned n) {
        buf >>= n;
        cnt -= n;
    }
    uint32_t get(unsigned n) {
        if (cnt < n) refill();
        const uint32_t v = peek(n);
        drop(n);
        return v;
    }
    void seek_byte(size_t byte) {
        pos = byte;
        buf = 0;
        cnt = 0;
    }
};

// A decoding table entry: bits 0-4 the code length, 5-7 the kind, 8-12 extra bits (or, for a
// sub-table link, its index width), 16-31 a value (a length base, or the link's offset).
enum Kind : uint32_t { BAD = 0, LIT = 1, LEN = 2, EOB = 3, DIST = 4, SUB = 5 };
constexpr uint32_t entry(uint32_t len, Kind k, uint32_t extra, uint32_t value) {
    return len | (uint32_t{k} << 5) | (extra << 8) | (value << 16);
}
constexpr uint32_t e_len(uint32_t e) { return e & 31; }
constexpr uint32_t e_kind(uint32_t e) { return (e >> 5) & 7; }
constexpr uint32_t e_extra(uint32_t e) { return (e >> 8) & 31; }
constexpr uint32_t e_value(uint32_t e) { return e >> 16; }

constexpr std::array<uint16_t, 29> LEN_BASE{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> LEN_EXTRA{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> DIST_BASE{1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                             193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> DIST_EXTRA{0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, 19> CLEN_ORDER{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class Table { Lit, Dist, CodeLen };

constexpr unsigned LIT_BITS = 10, DIST_BITS = 8, CLEN_BITS = 7;

// A canonical Huffman decoding table from code lengths (0 = unused): `bits` index bits first,
// codes longer than that through a sub-table. Unused slots (an incomplete code) stay BAD. False
// for an over-subscribed code.
bool build(std::vector<uint32_t>& t, const uint8_t* lens, size_t n, unsigned bits, Table kind) {
    std::array<uint32_t, 16> count{};
    unsigned max_len = 0;
    for (size_t s = 0; s < n; ++s) {
        ++count[lens[s]];
        max_len = std::max<unsigned>(max_len, lens[s]);
    }
    count[0] = 0;
    int64_t left = 1;
    for (unsigned l = 1; l <= 15; ++l) {
        left = left * 2 - count[l];
        if (left < 0) return false;
    }
    std::array<uint32_t, 16> next{};
    uint32_t code = 0;
    for (unsigned l = 1; l <= 15; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    const unsigned sub_bits = max_len > bits ? max_len - bits : 0;
    t.assign(size_t{1} << bits, entry(0, BAD, 0, 0));
    for (size_t s = 0; s < n; ++s) {
        const unsigned l = lens[s];
        if (l == 0) continue;
        uint32_t c = next[l]++, rev = 0;
        for (unsigned i = 0; i < l; ++i) rev |= ((c >> i) & 1) << (l - 1 - i);
        uint32_t e = 0;
        switch (kind) {
            case Table::CodeLen: e = entry(l, LIT, 0, static_cast<uint32_t>(s)); break;
            case Table::Dist: e = s < 30 ? entry(l, DIST, DIST_EXTRA[s], DIST_BASE[s]) : entry(0, BAD, 0, 0); break;
            case Table::Lit:
                if (s < 256) e = entry(l, LIT, 0, static_cast<uint32_t>(s));
                else if (s == 256) e = entry(l, EOB, 0, 0);
                else if (s < 286) e = entry(l, LEN, LEN_EXTRA[s - 257], LEN_BASE[s - 257]);
                else e = entry(0, BAD, 0, 0);
                break;
        }
        if (l <= bits) {
            for (size_t i = rev; i < (size_t{1} << bits); i += size_t{1} << l) t[i] = e;
            continue;
        }
        const size_t slot = rev & ((1u << bits) - 1);
        if (e_kind(t[slot]) != SUB) {
            t[slot] = entry(0, SUB, sub_bits, static_cast<uint32_t>(t.size()));
            t.resize(t.size() + (size_t{1} << sub_bits), entry(0, BAD, 0, 0));
        }
        const size_t base = e_value(t[slot]);
        for (size_t i = rev >> bits; i < (size_t{1} << sub_bits); i += size_t{1} << (l - bits)) t[base + i] = e;
    }
    return true;
}

// The entry for the bits at the front of `buf` (which holds at least 15 of them).
inline uint32_t lookup(const uint32_t* t, uint64_t buf, unsigned bits) {
    uint32_t e = t[buf & ((uint64_t{1} << bits) - 1)];
    if (e_kind(e) == SUB) [[unlikely]]
        e = t[e_value(e) + ((buf >> bits) & ((uint64_t{1} << e_extra(e)) - 1))];
    return e;
}
inline uint32_t lookup(const uint32_t* t, const BitReader& r, unsigned bits) { return lookup(t, r.buf, bits); }
inline uint32_t lookup(const std::vector<uint32_t>& t, const BitReader& r, unsigned bits) {
    return lookup(t.data(), r, bits);
}

struct Tables {
    std::vector<uint32_t> lit, dist, clen;
    // For a walk (no output): `lit` is indexed by WALK_BITS bits, and `walk` holds per index the
    // whole stretch of symbols those bits decode to (see build_walk).
    std::vector<uint32_t> walk;
};

// A walk-table entry: bits 0-4 the bits it consumes, bits 5-7 its kind, bit 8 set when a
// distance code follows, bits 16-31 the output bytes it stands for. A RUN entry stands for up to
// four literals, possibly ended by a length whose extra bits fit in the index; WALK_SLOW sends
// one symbol through the one-symbol table (a code longer than the index, or a length whose extra
// bits do not fit).
enum WalkKind : uint32_t { WALK_BAD = 0, WALK_RUN = 1, WALK_EOB = 2, WALK_SLOW = 3 };
constexpr unsigned WALK_BITS = 12;
constexpr uint32_t WALK_DIST = 1u << 8;
constexpr uint32_t walk_entry(uint32_t bits, WalkKind k, uint32_t out, bool dist) {
    return bits | (uint32_t{k} << 5) | (dist ? WALK_DIST : 0) | (out << 16);
}

// The walk table from `lit`, a one-symbol table of WALK_BITS index bits. The symbols after the
// first are read from the same index shifted past it: a symbol whose code fits in the bits left
// is the right one whatever the bits after the index are (no codeword is a prefix of another).
void build_walk(Tables& t) {
    const std::vector<uint32_t>& one = t.lit;
    t.walk.resize(size_t{1} << WALK_BITS);
    for (uint32_t i = 0; i < (1u << WALK_BITS); ++i) {
        uint32_t used = 0, out = 0;
        bool dist = false;
        uint32_t e = one[i];
        if (e_kind(e) == BAD) {
            t.walk[i] = walk_entry(0, WALK_BAD, 0, false);
            continue;
        }
        if (e_kind(e) == EOB) {
            t.walk[i] = walk_entry(e_len(e), WALK_EOB, 0, false);
            continue;
        }
        for (int n = 0; n < 4; ++n) {
            e = one[i >> used];
            const uint32_t k = e_kind(e);
            if (k == LIT && used + e_len(e) <= WALK_BITS) {
                used += e_len(e);
                ++out;
                continue;
            }
            if (k == LEN && used + e_len(e) + e_extra(e) <= WALK_BITS) {
                const uint32_t extra = (i >> (used + e_len(e))) & ((1u << e_extra(e)) - 1);
                out += e_value(e) + extra;
                used += e_len(e) + e_extra(e);
                dist = true;
            }
            break;
        }
        t.walk[i] = used ? walk_entry(used, WALK_RUN, out, dist) : walk_entry(0, WALK_SLOW, 0, false);
    }
}

bool fixed_tables(Tables& t, bool walk) {
    std::array<uint8_t, 288> l{};
    std::fill(l.begin(), l.begin() + 144, 8);
    std::fill(l.begin() + 144, l.begin() + 256, 9);
    std::fill(l.begin() + 256, l.begin() + 280, 7);
    std::fill(l.begin() + 280, l.end(), 8);
    std::array<uint8_t, 32> d{};
    d.fill(5);
    if (!build(t.lit, l.data(), l.size(), walk ? WALK_BITS : LIT_BITS, Table::Lit) ||
        !build(t.dist, d.data(), d.size(), DIST_BITS, Table::Dist))
        return false;
    if (walk) build_walk(t);
    return true;
}

// Whether code lengths make a complete code (every bit string a codeword's prefix), or at most
// one codeword when `one_ok`.
bool complete(const uint8_t* lens, size_t n, bool one_ok) {
    uint32_t sum = 0, used = 0;
    for (size_t s = 0; s < n; ++s)
        if (lens[s]) {
            sum += uint32_t{1} << (15 - lens[s]);
            ++used;
        }
    return sum == (uint32_t{1} << 15) || (one_ok && used <= 1);
}

// `strict`: the literal/length code must be complete and the distance code too (or have at most
// one codeword), as encoders write them.
bool dynamic_tables(BitReader& r, Tables& t, bool strict, bool walk) {
    const unsigned hlit = r.get(5) + 257, hdist = r.get(5) + 1, hclen = r.get(4) + 4;
    if (hlit > 286 || hdist > 30) return false;
    std::array<uint8_t, 19> cl{};
    for (unsigned i = 0; i < hclen; ++i) cl[CLEN_ORDER[i]] = static_cast<uint8_t>(r.get(3));
    if (!build(t.clen, cl.data(), cl.size(), CLEN_BITS, Table::CodeLen)) return false;
    std::array<uint8_t, 286 + 30> lens{};
    unsigned n = 0;
    while (n < hlit + hdist) {
        r.refill();
        if (r.overrun()) return false;
        const uint32_t e = t.clen[r.peek(CLEN_BITS)];
        if (e_kind(e) == BAD) return false;
        r.drop(e_len(e));
        const uint32_t sym = e_value(e);
        if (sym < 16) {
            lens[n++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint8_t v = 0;
        unsigned rep = 0;
        if (sym == 16) {
            if (n == 0) return false;
            v = lens[n - 1];
            rep = 3 + r.get(2);
        } else if (sym == 17) {
            rep = 3 + r.get(3);
        } else {
            rep = 11 + r.get(7);
        }
        if (rep > hlit + hdist - n) return false;
        std::fill(lens.begin() + n, lens.begin() + n + rep, v);
        n += rep;
    }
    if (lens[256] == 0) return false;
    if (strict && !(complete(lens.data(), hlit, false) && complete(lens.data() + hlit, hdist, true))) return false;
    if (!build(t.lit, lens.data(), hlit, walk ? WALK_BITS : LIT_BITS, Table::Lit) ||
        !build(t.dist, lens.data() + hlit, hdist, DIST_BITS, Table::Dist))
        return false;
    if (walk) build_walk(t);
    return true;
}

// The output size of one Huffman-coded block whose header (tables included, with the walk
// table) has been read; the reader is left after its end-of-block code. UINT64_MAX on bad data.
// Only sizes are needed, so a run of literals and the length after it cost one lookup, and a
// distance is skipped without its value.
uint64_t walk_coded(BitReader& reader, const Tables& t) {
    BitReader r = reader;  // in registers
    uint64_t out = 0;
    const uint32_t* const walk = t.walk.data();
    for (;;) {
        r.refill();
        if (r.pos > r.size + 8) return UINT64_MAX;  // runs on zeros past the end
        const uint32_t w = walk[r.peek(WALK_BITS)];
        const uint32_t kind = (w >> 5) & 7;
        if (kind == WALK_RUN) {
            r.drop(w & 31);
            out += w >> 16;
            if (w & WALK_DIST) {
                // At most 12 bits were used of the 56: a distance (15 + 13 bits) fits.
                const uint32_t d = lookup(t.dist, r, DIST_BITS);
                if (e_kind(d) != DIST) return UINT64_MAX;
                r.drop(e_len(d) + e_extra(d));
            }
            continue;
        }
        if (kind == WALK_EOB) {
            r.drop(w & 31);
            reader = r;
            return out;
        }
        if (kind == WALK_BAD) return UINT64_MAX;
        // One symbol the walk table does not hold whole.
        const uint32_t e = lookup(t.lit, r, WALK_BITS);
        const uint32_t k = e_kind(e);
        if (k == LIT) {
            r.drop(e_len(e));
            ++out;
            continue;
        }
        if (k == LEN) {
            r.drop(e_len(e));
            const unsigned x = e_extra(e);
            out += e_value(e) + r.peek(x);
            r.drop(x);
            const uint32_t d = lookup(t.dist, r, DIST_BITS);
            if (e_kind(d) != DIST) return UINT64_MAX;
            r.drop(e_len(d) + e_extra(d));
            continue;
        }
        if (k == EOB) {
            r.drop(e_len(e));
            reader = r;
            return out;
        }
        return UINT64_MAX;
    }
}

// The state the bulk of a block is decoded in, kept in registers by a loop of its own: the
// reader's bits and next byte, the ends of what was written (`counted`: literals before it are
// counted by a word) and the steps there is room for (see TokenWriter).
struct FastTokens {
    const uint8_t* in;
    uint64_t buf;
    unsigned cnt;
    uint32_t* words;
    uint8_t* literals;
    uint8_t* counted;
    size_t steps;
    enum Stop : uint8_t { ROOM, END_OF_BLOCK, BAD_DATA } stop;

    // A length or distance entry's value: its code and extra bits dropped at once, the extra
    // bits read from the bits before (the next lookup waits for one shift only).
    [[gnu::always_inline]] uint32_t value(uint32_t e) {
        const uint64_t bits = buf;
        const unsigned code = e_len(e), extra = e_extra(e);
        buf >>= code + extra;
        cnt -= code + extra;
        return e_value(e) + static_cast<uint32_t>((bits >> code) & ((uint64_t{1} << extra) - 1));
    }
};

// Decodes symbols while at least eight input bytes lie ahead of `s.in` (before `in_end`), there
// is room for a step and the literals not counted yet fit in a word with two more, or up to the
// end-of-block code (dropped). (A longer run of literals needs words of literals alone, and room
// for them: the caller's loop writes those.) Little-endian machines only (whole words are read
// from the input).
[[gnu::noinline]] FastTokens fast_tokens(FastTokens s, const uint8_t* in_end, const uint32_t* lit,
                                         const uint32_t* dist_table) {
    constexpr size_t MAX_RUN = DeflateTokens::MAX_LITERALS - 2;
    while (s.steps > 0 && s.in + 8 <= in_end && static_cast<size_t>(s.literals - s.counted) <= MAX_RUN) {
        --s.steps;
        uint64_t w;
        std::memcpy(&w, s.in, 8);
        s.buf |= w << s.cnt;
        s.in += (63 - s.cnt) >> 3;
        s.cnt |= 56;
        const uint32_t e = lookup(lit, s.buf, LIT_BITS);
        if (e_kind(e) == LIT) {
            s.buf >>= e_len(e);
            s.cnt -= e_len(e);
            *s.literals++ = static_cast<uint8_t>(e_value(e));
            uint32_t e2 = lit[s.buf & ((1u << LIT_BITS) - 1)];
            if (e_kind(e2) == LIT) {
                s.buf >>= e_len(e2);
                s.cnt -= e_len(e2);
                *s.literals++ = static_cast<uint8_t>(e_value(e2));
            }
            continue;
        }
        if (e_kind(e) != LEN) [[unlikely]] {
            if (e_kind(e) != EOB) {
                s.stop = FastTokens::BAD_DATA;
                return s;
            }
            s.buf >>= e_len(e);
            s.cnt -= e_len(e);
            s.stop = FastTokens::END_OF_BLOCK;
            return s;
        }
        const uint32_t len = s.value(e);
        const uint32_t d = lookup(dist_table, s.buf, DIST_BITS);
        if (e_kind(d) != DIST) [[unlikely]] {
            s.stop = FastTokens::BAD_DATA;
            return s;
        }
        const uint32_t dist = s.value(d);
        const auto run = static_cast<uint32_t>(s.literals - s.counted);
        *s.words++ = (run << 23) | ((len - 3) << 15) | (dist - 1);
        s.counted = s.literals;
    }
    s.stop = FastTokens::ROOM;
    return s;
}

// Decodes one Huffman-coded block whose header has been read into its literals and
// back-references (`keep`), producing no output; the reader is left after its end-of-block code.
// Returns the output the block stands for, UINT64_MAX on bad data. Whether a distance reaches
// before the payload's start is for the replay to see.
template <class Keep>
uint64_t decode_tokens(BitReader& reader, const Tables& t, Keep& keep) {
    // Everything the loop touches in locals: a byte stored through a uint8_t pointer may alias
    // anything reached through a reference, which the compiler would then read again.
    BitReader r = reader;
    const uint32_t* const lit = t.lit.data();
    const uint32_t* const dist_table = t.dist.data();
    uint32_t* words = nullptr;
    uint8_t* literals = nullptr;
    size_t word_count = 0, literal_count = 0, counted = 0, steps = 0;
    auto load = [&] {
        words = keep.words;
        literals = keep.literals;
        word_count = keep.word_count;
        literal_count = keep.literal_count;
        counted = keep.counted;
        steps = keep.steps;
    };
    auto sync = [&] {
        keep.word_count = word_count;
        keep.literal_count = literal_count;
        keep.counted = counted;
        keep.steps = steps;
    };
    load();
    uint64_t out = 0;
    for (;;) {
        if (std::endian::native == std::endian::little && steps > 0 && r.pos <= r.size && r.size - r.pos >= 16 &&
            literal_count - counted <= DeflateTokens::MAX_LITERALS - 2) {
            // The bulk of the block, in the fast loop; what it wrote counted after (its words are
            // all back-references).
            const FastTokens f = fast_tokens({r.p + r.pos, r.buf, r.cnt, words + word_count, literals + literal_count,
                                              literals + counted, steps, FastTokens::ROOM},
                                             r.p + r.size, lit, dist_table);
            const size_t new_words = static_cast<size_t>(f.words - words);
            for (size_t i = word_count; i < new_words; ++i) out += ((words[i] >> 15) & 255) + 3;
            out += static_cast<size_t>(f.literals - literals) - literal_count;
            r.pos = static_cast<size_t>(f.in - r.p);
            r.buf = f.buf;
            r.cnt = f.cnt;
            word_count = new_words;
            literal_count = static_cast<size_t>(f.literals - literals);
            counted = static_cast<size_t>(f.counted - literals);
            steps = f.steps;
            if (f.stop == FastTokens::BAD_DATA) return UINT64_MAX;
            if (f.stop == FastTokens::END_OF_BLOCK) {
                reader = r;
                sync();
                keep.store();
                return out;
            }
        }
        if (steps-- == 0) [[unlikely]] {
            sync();
            keep.more(1024, 2048);
            load();
            --steps;
        }
        r.refill();
        if (r.pos > r.size + 8) return UINT64_MAX;  // runs on zeros past the end
        const uint32_t e = lookup(lit, r, LIT_BITS);
        const uint32_t k = e_kind(e);
        if (k == LIT) {
            r.drop(e_len(e));
            literals[literal_count++] = static_cast<uint8_t>(e_value(e));
            ++out;
            const uint32_t e2 = lookup(lit, r, LIT_BITS);
            if (e_kind(e2) == LIT) {
                r.drop(e_len(e2));
                literals[literal_count++] = static_cast<uint8_t>(e_value(e2));
                ++out;
            }
            continue;
        }
        if (k == LEN) {
            r.drop(e_len(e));
            const unsigned x = e_extra(e);
            const size_t len = e_value(e) + r.peek(x);
            r.drop(x);
            const uint32_t d = lookup(dist_table, r, DIST_BITS);
            if (e_kind(d) != DIST) return UINT64_MAX;
            r.drop(e_len(d));
            const size_t dist = e_value(d) + r.peek(e_extra(d));
            r.drop(e_extra(d));
            if (literal_count - counted > Keep::MAX_LITERALS) [[unlikely]] {
                sync();
                keep.long_run();
                load();
            }
            words[word_count++] = static_cast<uint32_t>((literal_count - counted) << 23) |
                                  static_cast<uint32_t>((len - 3) << 15) | static_cast<uint32_t>(dist - 1);
            counted = literal_count;
            out += len;
            continue;
        }
        if (k == EOB) {
            r.drop(e_len(e));
            reader = r;
            sync();
            keep.store();
            return out;
        }
        return UINT64_MAX;
    }
}

// Copies `nbits` bits of `in` from bit `from` to `dst`, starting at its bit 0.
void copy_bits(Bytes in, uint64_t from, uint64_t nbits, uint8_t* dst) {
    const size_t first = static_cast<size_t>(from >> 3);
    const unsigned shift = static_cast<unsigned>(from & 7);
    const size_t n = static_cast<size_t>((nbits + 7) >> 3);
    if (shift == 0) {
        std::memcpy(dst, in.data() + first, std::min(n, in.size() - first));
        if (n > in.size() - first) std::memset(dst + (in.size() - first), 0, n - (in.size() - first));
        return;
    }
    size_t i = 0;
    // Eight bytes at a time while nine source bytes remain.
    for (; std::endian::native == std::endian::little && i + 8 <= n && first + i + 9 <= in.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, in.data() + first + i, 8);
        w = (w >> shift) | (uint64_t{in[first + i + 8]} << (64 - shift));
        std::memcpy(dst + i, &w, 8);
    }
    for (; i < n; ++i) {
        const size_t at = first + i;
        const unsigned lo = at < in.size() ? in[at] : 0;
        const unsigned hi = at + 1 < in.size() ? in[at + 1] : 0;
        dst[i] = static_cast<uint8_t>((lo >> shift) | (hi << (8 - shift)));
    }
}

}  // namespace

// Bytes readable past a DeflateTokens' literals: a replay copies short runs 16 bytes at a time.
constexpr size_t LITERAL_SLACK = 16;

// The decode loop's hand on a DeflateTokens (the loop keeps its fields in locals, written back
// before each call here): `steps` is the loop's steps there is room for, each adding at most two
// literals and one back-reference; a literal only stores its byte, the back-reference after it
// counts them.
struct TokenWriter {
    static constexpr uint32_t MAX_LITERALS = DeflateTokens::MAX_LITERALS;
    DeflateTokens& t;
    uint32_t* words = nullptr;
    uint8_t* literals = nullptr;
    size_t word_count = 0, literal_count = 0;
    size_t counted = 0;  // literals up to here are counted by a word
    size_t steps = 0;    // steps there is room for

    explicit TokenWriter(DeflateTokens& tokens) : t(tokens) { load(); }
    void load() {
        words = t.words_.get();
        literals = t.literals_.get();
        word_count = t.word_count_;
        literal_count = t.literal_count_;
        counted = literal_count - t.pending_;
        steps = std::min(t.word_room_ - word_count, (t.literal_room_ - literal_count) / 2);
    }
    void store() {
        t.word_count_ = word_count;
        t.literal_count_ = literal_count;
        t.pending_ = static_cast<uint32_t>(literal_count - counted);
    }
    void more(size_t words_needed, size_t literals_needed) {
        store();
        t.more_room(words_needed, literals_needed);
        load();
    }
    // Words of literals alone for all but the last MAX_LITERALS of a long run of them.
    void long_run() {
        const size_t n = (literal_count - counted - 1) / DeflateTokens::MAX_LITERALS;
        more(n + 1, 0);
        for (size_t i = 0; i < n; ++i) words[word_count++] = DeflateTokens::NO_MATCH | (DeflateTokens::MAX_LITERALS << 23);
        counted += n * DeflateTokens::MAX_LITERALS;
        steps = steps > n ? steps - n : 0;
    }
    // A stored block's bytes.
    void bytes(const uint8_t* p, size_t n) {
        more(0, n);
        std::memcpy(literals + literal_count, p, n);
        literal_count += n;
        store();
    }
};

DeflateTokens::DeflateTokens(size_t expect_words) {
    if (expect_words) more_room(expect_words, expect_words / 2);
}

void DeflateTokens::more_room(size_t words, size_t literals) {
    if (word_count_ + words > word_room_) {
        const size_t room = std::max({word_room_ * 2, word_count_ + words, size_t{4096}});
        std::unique_ptr<uint32_t[]> grown(new uint32_t[room]);
        if (word_count_) std::memcpy(grown.get(), words_.get(), word_count_ * sizeof(uint32_t));
        words_ = std::move(grown);
        word_room_ = room;
    }
    if (literal_count_ + literals > literal_room_) {
        const size_t room = std::max({literal_room_ * 2, literal_count_ + literals, size_t{4096}});
        std::unique_ptr<uint8_t[]> grown(new uint8_t[room + LITERAL_SLACK]);
        if (literal_count_) std::memcpy(grown.get(), literals_.get(), literal_count_);
        literals_ = std::move(grown);
        literal_room_ = room;
    }
}

void DeflateTokens::finish() {
    more_room(pending_ / MAX_LITERALS + 1, 0);
    for (; pending_ > 0; pending_ -= std::min(pending_, MAX_LITERALS))
        words_[word_count_++] = NO_MATCH | (std::min(pending_, MAX_LITERALS) << 23);
}

bool DeflateTokens::replay(uint8_t* out, uint64_t at, uint64_t size) const {
    if (pending_ != 0) return false;
    static constexpr uint8_t NONE[LITERAL_SLACK] = {};
    const uint32_t* const words = words_.get();
    const uint8_t* const lits = literals_ ? literals_.get() : NONE;
    const size_t nw = word_count_, nl = literal_count_;
    uint8_t* const dst = out + at;
    size_t li = 0;
    uint64_t p = 0;
    // Far from the run's end, copies run over by up to 31 bytes (later copies write those bytes
    // again), in whole 16-byte moves without a branch on the length for most back-references.
    constexpr uint64_t FAR = 16 + 258 + 32;
    for (size_t wi = 0; wi < nw; ++wi) {
        const uint32_t w = words[wi];
        const uint32_t n = (w >> 23) & 255;
        if (n > nl - li) return false;
        if (size - p >= FAR && n <= 16) [[likely]] {
            std::memcpy(dst + p, lits + li, 16);  // LITERAL_SLACK makes the 16 bytes readable
            li += n;
            p += n;
            if (w & NO_MATCH) continue;
            const size_t dist = (w & 0x7FFF) + 1, len = ((w >> 15) & 255) + 3;
            if (dist > at + p) [[unlikely]]
                return false;
            uint8_t* const o = dst + p;
            const uint8_t* const src = o - dist;
            if (dist >= 16) {
                std::memcpy(o, src, 16);
                std::memcpy(o + 16, src + 16, 16);
                for (size_t i = 32; i < len; i += 16) std::memcpy(o + i, src + i, 16);
            } else if (dist >= 8) {
                for (size_t i = 0; i < len; i += 8) std::memcpy(o + i, src + i, 8);
            } else if (dist == 1) {
                std::memset(o, *src, len);
            } else {
                for (size_t i = 0; i < len; ++i) o[i] = src[i];
            }
            p += len;
            continue;
        }
        if (n > size - p) return false;
        if (n) std::memcpy(dst + p, lits + li, n);
        li += n;
        p += n;
        if (w & NO_MATCH) continue;
        const size_t dist = (w & 0x7FFF) + 1, len = ((w >> 15) & 255) + 3;
        if (len > size - p || dist > at + p) return false;
        uint8_t* const o = dst + p;
        for (size_t i = 0; i < len; ++i) o[i] = o[i - dist];
        p += len;
    }
    return li == nl && p == size;
}

struct DeflateBlocks::State {
    Bytes in;
    BitReader r;
    Tables t;
    bool ended = false;
    bool strict = false;
};

DeflateBlocks::DeflateBlocks(Bytes payload, uint64_t start_bit, bool complete_codes)
    : state_(std::make_unique<State>(State{payload, BitReader{payload.data(), payload.size()}, {}, false, complete_codes})) {
    if (start_bit >= uint64_t{payload.size()} * 8) {
        state_->ended = true;
        return;
    }
    state_->r.seek_byte(static_cast<size_t>(start_bit >> 3));
    state_->r.get(static_cast<unsigned>(start_bit & 7));
}

DeflateBlocks::~DeflateBlocks() = default;

std::optional<DeflateBlock> DeflateBlocks::next() { return read(nullptr); }

std::optional<DeflateBlock> DeflateBlocks::next(DeflateTokens& tokens) { return read(&tokens); }

std::optional<DeflateBlock> DeflateBlocks::read(DeflateTokens* tokens) {
    State& s = *state_;
    if (s.ended) return std::nullopt;
    s.ended = true;  // until the block reads whole
    BitReader& r = s.r;
    const Bytes in = s.in;
    DeflateBlock b;
    b.start_bit = r.bit_pos();
    const uint32_t head = r.get(3);
    b.final = head & 1;
    const uint32_t type = head >> 1;
    if (type == 0) {
        const uint64_t byte = (r.bit_pos() + 7) / 8;
        if (byte > in.size() || in.size() - byte < 4) return std::nullopt;
        const size_t at = static_cast<size_t>(byte);
        const uint32_t len = in[at] | (in[at + 1] << 8), nlen = in[at + 2] | (in[at + 3] << 8);
        if ((len ^ 0xFFFF) != nlen || in.size() - at - 4 < len) return std::nullopt;
        b.stored_at = byte + 4;
        b.out_size = len;
        r.seek_byte(at + 4 + len);
        if (tokens) TokenWriter(*tokens).bytes(in.data() + at + 4, len);
    } else if (type == 3) {
        return std::nullopt;
    } else {
        const bool walk = tokens == nullptr;
        if (!(type == 1 ? fixed_tables(s.t, walk) : dynamic_tables(r, s.t, s.strict, walk))) return std::nullopt;
        if (walk) {
            b.out_size = walk_coded(r, s.t);
        } else {
            TokenWriter keep(*tokens);
            b.out_size = decode_tokens(r, s.t, keep);
        }
        if (b.out_size == UINT64_MAX) return std::nullopt;
    }
    if (r.overrun()) return std::nullopt;
    b.end_bit = r.bit_pos();
    s.ended = b.final;
    return b;
}

InflateStream::InflateStream(Bytes compressed, uint64_t declared_size, size_t piece_bytes)
    : in_(compressed), piece_(std::max<size_t>(piece_bytes, 1)) {
    uint64_t cap = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(compressed.size()), MAX_DEFLATE_RATIO, &cap) ||
        __builtin_add_overflow(cap, DEFLATE_SLACK, &cap))
        cap = UINT64_MAX;
    capacity_ = std::min(declared_size, cap);
    if (capacity_ == 0 || capacity_ > SIZE_MAX / 2 || compressed.empty()) {
        failed_ = true;
        return;
    }
    out_ = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(capacity_)]);
    decompressor_ = libdeflate_alloc_decompressor();
    if (!out_ || !decompressor_) {
        failed_ = true;
        return;
    }
    advise_huge_pages(out_.get(), capacity_);
#ifdef MADV_POPULATE_WRITE
    if (capacity_ >= POPULATE_FROM) {
        try {
            populater_ = std::thread([this] { populate(); });
        } catch (const std::system_error&) {
            // No thread to spare: the decode faults its pages in itself.
        }
    }
#endif
    try {
        walker_ = std::thread([this] {
            try {
                walk();
            } catch (...) {  // out of memory: the stream fails, never the process
                std::lock_guard lk(mu_);
                walk_ended_ = true;
                walk_ok_ = false;
                cv_.notify_all();
            }
        });
    } catch (const std::system_error&) {
        failed_ = true;
    }
}

InflateStream::~InflateStream() {
    {
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (walker_.joinable()) walker_.join();
    if (populater_.joinable()) populater_.join();
    if (decompressor_) libdeflate_free_decompressor(static_cast<libdeflate_decompressor*>(decompressor_));
}

void InflateStream::populate() {
#ifdef MADV_POPULATE_WRITE
    // Whole huge pages of the buffer, from the second one on (the decode starts in the first).
    const auto base = reinterpret_cast<uintptr_t>(out_.get());
    const uint64_t first = ((base + POPULATE_STEP - 1) & ~(POPULATE_STEP - 1)) + POPULATE_STEP - base;
    uint64_t done = first;  // offset in the buffer filled in up to here
    for (;;) {
        uint64_t target = 0;
        {
            std::unique_lock lk(mu_);
            // Never past what the walker vouched for, nor far ahead of the decode; never behind
            // it either (those pages are written, or given back by the reader already).
            auto end = [&] { return std::min(walked_out_, capacity_); };
            auto limit = [&] { return std::min(end(), decoded_out_ + POPULATE_AHEAD); };
            auto from = [&] {
                if (decoded_out_ <= done) return done;
                return done + (decoded_out_ - done + POPULATE_STEP - 1) / POPULATE_STEP * POPULATE_STEP;
            };
            cv_.wait(lk, [&] {
                return stop_ || populated_enough_ || limit() >= from() + POPULATE_STEP ||
                       (walk_ended_ && end() < from() + POPULATE_STEP);
            });
            if (stop_ || populated_enough_) return;
            done = from();
            target = limit();
            if (target < done + POPULATE_STEP) return;  // the walk ended with nothing more to fill
        }
        for (; done + POPULATE_STEP <= target; done += POPULATE_STEP) {
            // The kernel fills the pages in without touching their bytes, so this never races
            // with the decode writing them; a kernel without it says so at once.
            if (madvise(out_.get() + done, POPULATE_STEP, MADV_POPULATE_WRITE) != 0) return;
        }
    }
#endif
}

void InflateStream::walk() {
    std::vector<Block> batch;
    uint64_t total = 0, count = 0, batch_out = 0;
    bool ok = false;
    auto publish = [&](bool ended) {
        std::lock_guard lk(mu_);
        blocks_.insert(blocks_.end(), batch.begin(), batch.end());
        walked_out_ += batch_out;
        if (ended) {
            walk_ended_ = true;
            walk_ok_ = ok;
        }
        batch.clear();
        batch_out = 0;
        cv_.notify_all();
        return !stop_;
    };
    DeflateBlocks blocks(in_);
    for (;;) {
        const auto b = blocks.next();
        if (!b) break;
        total += b->out_size;
        if (total > capacity_) break;
        if (++count > FEW_BLOCKS && total / count < MIN_AVERAGE_BLOCK) break;
        batch.push_back(*b);
        batch_out += b->out_size;
        if (b->final) {
            ok = true;
            break;
        }
        if (batch_out >= PUBLISH_BYTES && !publish(false)) return;
    }
    publish(true);
}

void InflateStream::stop_populating() {
    if (!populater_.joinable()) return;
    {
        std::lock_guard lk(mu_);
        populated_enough_ = true;
    }
    cv_.notify_all();
    populater_.join();
}

bool InflateStream::fail() {
    stop_populating();
    failed_ = true;
    ready_ = 0;
    return false;
}

bool InflateStream::next() {
    if (done_ || failed_) return false;
    std::vector<Block> run;
    uint64_t run_out = 0;
    bool last = false;
    {
        std::unique_lock lk(mu_);
        decoded_out_ = written_;
        cv_.notify_all();
        for (;;) {
            // Take coded blocks while the run is short of a piece; a stored block goes alone.
            while (taken_blocks_ < blocks_.size() && run_out < piece_) {
                const Block& b = blocks_[taken_blocks_];
                const bool stored = b.stored_at != UINT64_MAX;
                if (stored && !run.empty()) break;
                if (!run.empty() && run.front().stored_at != UINT64_MAX) break;
                run.push_back(b);
                run_out += b.out_size;
                ++taken_blocks_;
                if (stored) break;
            }
            const bool stored_run = !run.empty() && run.front().stored_at != UINT64_MAX;
            const bool more_waiting = taken_blocks_ < blocks_.size();
            if (walk_ended_ && !walk_ok_) {
                lk.unlock();  // fail() takes the lock to stop the populater
                return fail();
            }
            if (stored_run || run_out >= piece_ || more_waiting || walk_ended_) {
                last = walk_ended_ && taken_blocks_ == blocks_.size();
                break;
            }
            cv_.wait(lk);
        }
    }
    if (run.empty()) {
        // Only possible when the walk ended with every block already decoded.
        if (!last) return fail();
        done_ = true;
        stop_populating();
        ready_ = static_cast<size_t>(written_);
        return false;
    }
    if (run_out > capacity_ - written_) return fail();
    uint8_t* const dst = out_.get() + written_;
    // The window is the output just before the run: libdeflate rewrites those bytes with their
    // own values, and nobody reads them until the next piece is done.
    const size_t window = static_cast<size_t>(std::min(WINDOW, written_));
    if (!inflate_run(decompressor_, in_, run.data(), run.size(), run_out, Bytes(dst - window, window), dst, scratch_))
        return fail();
    written_ += run_out;
    if (last) {
        done_ = true;
        stop_populating();
        ready_ = static_cast<size_t>(written_);
        scratch_ = {};
        return true;
    }
    if (written_ > WINDOW) ready_ = std::max(ready_, static_cast<size_t>(written_ - WINDOW));
    return true;
}

RawBuffer InflateStream::take() {
    RawBuffer b;
    if (!done_ || failed_) return b;
    stop_populating();  // the buffer changes hands
    b.data_ = std::move(out_);
    b.size_ = static_cast<size_t>(written_);
    ready_ = 0;
    written_ = 0;
    done_ = false;
    failed_ = true;
    return b;
}

bool complete_dynamic_header(Bytes payload, uint64_t bit) {
    if (bit >= uint64_t{payload.size()} * 8) return false;
    BitReader r{payload.data(), payload.size()};
    r.seek_byte(static_cast<size_t>(bit >> 3));
    r.get(static_cast<unsigned>(bit & 7));
    if ((r.get(3) >> 1) != 2) return false;
    Tables t;
    return dynamic_tables(r, t, true, false) && !r.overrun();
}

bool inflate_run(void* decompressor, Bytes payload, const DeflateBlock* run, size_t run_blocks, uint64_t out_size,
                 Bytes window_bytes, uint8_t* dst, std::vector<uint8_t>& scratch) {
    if (run_blocks == 0) return out_size == 0;
    if (run[0].stored_at != UINT64_MAX) {
        if (run_blocks != 1 || run[0].out_size != out_size) return false;
        if (out_size) std::memcpy(dst, payload.data() + run[0].stored_at, static_cast<size_t>(out_size));
        return true;
    }
    const uint64_t window = window_bytes.size();
    if (window > WINDOW) return false;
    const uint64_t first_bit = run[0].start_bit, nbits = run[run_blocks - 1].end_bit - first_bit;
    const size_t head = window ? static_cast<size_t>(5 + window) : 0;
    scratch.resize(head + static_cast<size_t>((nbits + 7) / 8) + 8);
    if (window) {
        // A stored block (not final) holding the window.
        scratch[0] = 0;
        scratch[1] = static_cast<uint8_t>(window);
        scratch[2] = static_cast<uint8_t>(window >> 8);
        scratch[3] = static_cast<uint8_t>(~window);
        scratch[4] = static_cast<uint8_t>(~window >> 8);
        std::memcpy(scratch.data() + 5, window_bytes.data(), static_cast<size_t>(window));
    }
    uint8_t* bits = scratch.data() + head;
    copy_bits(payload, first_bit, nbits, bits);
    std::memset(bits + (nbits + 7) / 8, 0, 8);
    const uint64_t fin = run[run_blocks - 1].start_bit - first_bit;
    bits[fin >> 3] |= static_cast<uint8_t>(1u << (fin & 7));
    size_t produced = 0;
    const libdeflate_result res =
        libdeflate_deflate_decompress(static_cast<libdeflate_decompressor*>(decompressor), scratch.data(), scratch.size(),
                                      dst - window, static_cast<size_t>(window + out_size), &produced);
    return res == LIBDEFLATE_SUCCESS && produced == window + out_size;
}

Result<RawBuffer> inflate_streamed(Bytes compressed, uint64_t declared_size, size_t piece_bytes) {
    {
        InflateStream s(compressed, declared_size, piece_bytes);
        while (s.next()) {
        }
        if (s.done()) return s.take();
    }
    return inflate_raw(8, compressed, declared_size);
}

}  // namespace tavro::turbo::zipmin
