#include "turbo/write/zip/deflate_walk.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace tavro::turbo::write::zip {
namespace {

constexpr unsigned MAX_CODE_BITS = 15;
constexpr unsigned LITLEN_SYMBOLS = 288;  // 286 and 287 take part in the fixed code but never occur
constexpr unsigned DIST_SYMBOLS = 32;     // 30 and 31 likewise
constexpr unsigned MAX_LITLEN_USED = 286;
constexpr unsigned MAX_DIST_USED = 30;
constexpr uint16_t END_OF_BLOCK = 256;

// Bits in the order Deflate packs them: from each byte's least significant bit on.
class BitReader {
public:
    explicit BitReader(Bytes b) : p_(b.data()), n_(b.size()), total_(uint64_t{b.size()} * 8) {}

    // The next 57 bits or more (zeros past the end of the input).
    uint64_t peek() const {
        const size_t at = static_cast<size_t>(pos_ >> 3);
        uint64_t v = 0;
        if (at + 8 <= n_) {
            std::memcpy(&v, p_ + at, 8);
            if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        } else {
            for (size_t i = at; i < n_; ++i) v |= uint64_t{p_[i]} << (8 * (i - at));
        }
        return v >> (pos_ & 7);
    }
    // Consumes `k` bits (at most 32); false once the reader went past the input's end.
    bool take(unsigned k, uint32_t& out) {
        out = static_cast<uint32_t>(peek() & ((uint64_t{1} << k) - 1));
        return skip(k);
    }
    bool skip(uint64_t k) {
        pos_ += k;
        return pos_ <= total_;
    }
    bool align_to_byte() { return skip((8 - (pos_ & 7)) & 7); }
    uint64_t pos() const { return pos_; }
    size_t byte_pos() const { return static_cast<size_t>(pos_ >> 3); }
    size_t size() const { return n_; }
    uint8_t byte_at(size_t i) const { return p_[i]; }

private:
    const uint8_t* p_;
    size_t n_;
    uint64_t total_;
    uint64_t pos_ = 0;
};

// A lookup table over the next `bits` input bits: each entry holds the code's length (0 for
// bits that start no valid code), the number of extra bits its symbol reads, and the symbol.
struct Decoder {
    std::vector<uint32_t> table;
    uint64_t mask = 0;

    static uint32_t entry(unsigned len, unsigned extra, unsigned sym) { return len | extra << 4 | sym << 16; }
    static unsigned len_of(uint32_t e) { return e & 15; }
    static unsigned extra_of(uint32_t e) { return (e >> 4) & 31; }
    static unsigned sym_of(uint32_t e) { return e >> 16; }

    // Builds the canonical code of `lengths`; `extra(sym)` gives a symbol's extra bits, or -1
    // for a symbol that must not occur. False for an over-subscribed code. An incomplete code
    // is allowed (a block may use one distance code, or none): its missing codes stay invalid.
    template <class Extra>
    bool build(const uint8_t* lengths, unsigned n, Extra extra) {
        std::array<unsigned, MAX_CODE_BITS + 1> count{};
        for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
        count[0] = 0;
        int left = 1;
        unsigned bits = 0;
        for (unsigned len = 1; len <= MAX_CODE_BITS; ++len) {
            left = left * 2 - static_cast<int>(count[len]);
            if (left < 0) return false;
            if (count[len] != 0) bits = len;
        }
        std::array<unsigned, MAX_CODE_BITS + 1> next{};
        unsigned code = 0;
        for (unsigned len = 1; len <= MAX_CODE_BITS; ++len) {
            code = (code + count[len - 1]) << 1;
            next[len] = code;
        }
        const size_t size = size_t{1} << bits;
        table.assign(size, 0);
        mask = size - 1;
        for (unsigned s = 0; s < n; ++s) {
            const unsigned len = lengths[s];
            if (len == 0) continue;
            const unsigned c = next[len]++;
            const int x = extra(s);
            if (x < 0) continue;
            // Codes are sent most significant bit first: the table is indexed by the reversed code.
            unsigned r = 0;
            for (unsigned i = 0; i < len; ++i) r |= ((c >> i) & 1u) << (len - 1 - i);
            const uint32_t e = entry(len, static_cast<unsigned>(x), s);
            for (size_t at = r; at < size; at += size_t{1} << len) table[at] = e;
        }
        return true;
    }

    // The entry the next bits start; an entry of length 0 when they start no valid code.
    uint32_t lookup(uint64_t bits) const { return table[bits & mask]; }
};

int litlen_extra(unsigned sym) {
    if (sym >= MAX_LITLEN_USED) return -1;
    if (sym < 265 || sym == 285) return 0;
    return static_cast<int>((sym - 261) / 4);
}
int dist_extra(unsigned sym) {
    if (sym >= MAX_DIST_USED) return -1;
    return sym < 4 ? 0 : static_cast<int>(sym / 2 - 1);
}
int no_extra(unsigned) { return 0; }

struct FixedCodes {
    Decoder litlen, dist;
    FixedCodes() {
        std::array<uint8_t, LITLEN_SYMBOLS> l{};
        for (unsigned s = 0; s < LITLEN_SYMBOLS; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        std::array<uint8_t, DIST_SYMBOLS> d{};
        d.fill(5);
        litlen.build(l.data(), LITLEN_SYMBOLS, litlen_extra);
        dist.build(d.data(), DIST_SYMBOLS, dist_extra);
    }
};

const FixedCodes& fixed_codes() {
    static const FixedCodes codes;
    return codes;
}

// Reads the code descriptions at the start of a dynamic block.
bool read_dynamic_codes(BitReader& in, Decoder& litlen, Decoder& dist) {
    static constexpr std::array<uint8_t, 19> ORDER{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!in.take(5, hlit) || !in.take(5, hdist) || !in.take(4, hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    if (hlit > MAX_LITLEN_USED || hdist > MAX_DIST_USED) return false;
    std::array<uint8_t, 19> cl{};
    for (uint32_t i = 0; i < hclen; ++i) {
        uint32_t v = 0;
        if (!in.take(3, v)) return false;
        cl[ORDER[i]] = static_cast<uint8_t>(v);
    }
    Decoder lengths_code;
    if (!lengths_code.build(cl.data(), 19, no_extra)) return false;
    std::array<uint8_t, MAX_LITLEN_USED + MAX_DIST_USED> lens{};
    const uint32_t want = hlit + hdist;
    for (uint32_t i = 0; i < want;) {
        const uint32_t e = lengths_code.lookup(in.peek());
        if (Decoder::len_of(e) == 0 || !in.skip(Decoder::len_of(e))) return false;
        const unsigned sym = Decoder::sym_of(e);
        if (sym < 16) {
            lens[i++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint8_t value = 0;
        uint32_t repeat = 0;
        if (sym == 16) {
            if (i == 0 || !in.take(2, repeat)) return false;
            value = lens[i - 1];
            repeat += 3;
        } else if (sym == 17) {
            if (!in.take(3, repeat)) return false;
            repeat += 3;
        } else {
            if (!in.take(7, repeat)) return false;
            repeat += 11;
        }
        if (repeat > want - i) return false;
        for (uint32_t k = 0; k < repeat; ++k) lens[i++] = value;
    }
    if (lens[END_OF_BLOCK] == 0) return false;
    return litlen.build(lens.data(), hlit, litlen_extra) && dist.build(lens.data() + hlit, hdist, dist_extra);
}

// Walks the symbols of one Huffman block up to and past its end-of-block code.
bool skip_symbols(BitReader& in, const Decoder& litlen, const Decoder& dist) {
    for (;;) {
        const uint64_t bits = in.peek();
        const uint32_t e = litlen.lookup(bits);
        const unsigned len = Decoder::len_of(e);
        if (len == 0) return false;
        const unsigned sym = Decoder::sym_of(e);
        if (sym < END_OF_BLOCK) {
            if (!in.skip(len)) return false;
            continue;
        }
        if (sym == END_OF_BLOCK) return in.skip(len);
        // A match: length code and its extra bits, distance code and its extra bits. They take
        // at most 15 + 5 + 15 + 13 = 48 bits, all inside one peek.
        unsigned used = len + Decoder::extra_of(e);
        const uint32_t d = dist.lookup(bits >> used);
        if (Decoder::len_of(d) == 0) return false;
        used += Decoder::len_of(d) + Decoder::extra_of(d);
        if (!in.skip(used)) return false;
    }
}

}  // namespace

std::optional<FinalBlock> find_final_block(Bytes stream) {
    BitReader in(stream);
    Decoder litlen, dist;
    for (;;) {
        const uint64_t header = in.pos();
        uint32_t final = 0, type = 0;
        if (!in.take(1, final) || !in.take(2, type)) return std::nullopt;
        if (type == 0) {
            if (!in.align_to_byte() || !in.skip(32)) return std::nullopt;
            const size_t at = in.byte_pos() - 4;
            const unsigned len = in.byte_at(at) | in.byte_at(at + 1) << 8;
            const unsigned nlen = in.byte_at(at + 2) | in.byte_at(at + 3) << 8;
            if ((len ^ 0xFFFFu) != nlen || !in.skip(uint64_t{len} * 8)) return std::nullopt;
        } else if (type == 1) {
            if (!skip_symbols(in, fixed_codes().litlen, fixed_codes().dist)) return std::nullopt;
        } else if (type == 2) {
            if (!read_dynamic_codes(in, litlen, dist) || !skip_symbols(in, litlen, dist)) return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (final) return FinalBlock{header, in.pos()};
    }
}

bool append_non_final(std::string& out, Bytes stream) {
    const auto block = find_final_block(stream);
    if (!block) return false;
    const size_t start = out.size();
    const uint64_t end = block->end_bit;
    out.append(reinterpret_cast<const char*>(stream.data()), static_cast<size_t>((end + 7) / 8));
    out[start + block->header_bit / 8] &= static_cast<char>(~(1u << (block->header_bit % 8)));
    if (end % 8 != 0) out.back() &= static_cast<char>((1u << (end % 8)) - 1);
    // The empty stored block: three zero header bits right after the end-of-block code, zeros to
    // the byte boundary, then LEN 0 and NLEN 0xFFFF.
    out.resize(start + static_cast<size_t>((end + 3 + 7) / 8), '\0');
    out.append("\x00\x00\xFF\xFF", 4);
    return true;
}

}  // namespace tavro::turbo::write::zip
