// The piecewise inflate against libdeflate's whole-payload inflate, byte for byte.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pool/pool.hpp"
#include "turbo/zipmin/inflate_stream.hpp"
#include "turbo/zipmin/parallel_inflate.hpp"

namespace zm = tavro::turbo::zipmin;
using Buf = std::vector<uint8_t>;

namespace {

Buf deflate_with(const Buf& in, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Buf out(libdeflate_deflate_compress_bound(c, in.size()));
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// The oracle: libdeflate on the whole payload; nullopt when it refuses it.
std::optional<Buf> whole(const Buf& z, size_t room) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Buf out(room);
    size_t n = 0;
    const auto r = libdeflate_deflate_decompress(d, z.data(), z.size(), out.data(), out.size(), &n);
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS) return std::nullopt;
    out.resize(n);
    return out;
}

// Hand-made blocks: stored blocks and fixed-code blocks (literals and short matches), which
// libdeflate's compressor rarely emits in a row.
struct BitWriter {
    Buf out;
    uint64_t acc = 0;
    unsigned n = 0;
    void put(uint32_t v, unsigned bits) {
        acc |= uint64_t{v} << n;
        n += bits;
        while (n >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    void code(uint32_t c, unsigned len) {  // Huffman codes go most significant bit first
        for (unsigned i = len; i-- > 0;) put((c >> i) & 1, 1);
    }
    void align() {
        if (n) put(0, 8 - n);
    }
    Buf done() {
        align();
        return out;
    }
    void stored(const std::string& s, bool final) {
        put(final, 1);
        put(0, 2);
        align();
        put(static_cast<uint32_t>(s.size()), 16);
        put(static_cast<uint32_t>(~s.size()) & 0xFFFF, 16);
        for (char ch : s) put(static_cast<uint8_t>(ch), 8);
    }
    // `text` as literals, except that "#k" (k from 0 to 3) copies 4 bytes from k + 1 bytes back.
    void fixed(const std::string& text, bool final) {
        put(final, 1);
        put(1, 2);
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<uint8_t>(text[i]);
            if (c == '#' && i + 1 < text.size()) {
                code(257 + 1 - 256, 7);  // length 4
                code(static_cast<uint32_t>(text[++i] - '0'), 5);  // distance k + 1
            } else if (c < 144) {
                code(0x30 + c, 8);
            } else {
                code(0x190 + (c - 144), 9);
            }
        }
        code(0, 7);
    }
};

Buf xml_rows(size_t rows) {
    std::string s = "<sheetData>";
    for (size_t r = 1; r <= rows; ++r)
        s += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 7919 % 100003) +
             "</v></c><c r=\"B" + std::to_string(r) + "\" t=\"s\"><v>" + std::to_string(r % 17) + "</v></c></row>";
    s += "</sheetData>";
    return Buf(s.begin(), s.end());
}

Buf random_bytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    Buf b(n);
    for (auto& x : b) x = static_cast<uint8_t>(g());
    return b;
}

// Literals whose codes run from 1 to 15 bits (byte k about twice as rare as byte k - 1) and
// matches of every length and of far distances: codes longer than a table index, lengths whose
// extra bits do not fit beside them.
Buf skewed(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    Buf b;
    while (b.size() < n) {
        if (b.size() > 300 && g() % 5 == 0) {
            const size_t len = 3 + g() % 256, dist = 1 + g() % std::min<size_t>(b.size(), 32768);
            for (size_t i = 0; i < len; ++i) b.push_back(b[b.size() - dist]);
        } else {
            b.push_back(static_cast<uint8_t>(g() % 64 == 0 ? g() : std::countr_zero(g() | 0x40000u)));
        }
    }
    return b;
}

struct Case {
    const char* name;
    Buf z;
};

std::vector<Case> valid_streams() {
    std::vector<Case> cases;
    {
        BitWriter w;
        w.fixed("", true);
        cases.push_back({"one empty fixed block", w.done()});
    }
    {
        BitWriter w;
        w.stored("", false);
        w.fixed("a", false);
        w.stored("", true);
        cases.push_back({"empty stored blocks around one byte", w.done()});
    }
    {
        BitWriter w;
        w.fixed("<row r=\"1\">", false);
        w.stored("<c><v>1</v></c>", false);
        w.fixed("#3#2\xe9\xff</row>", false);  // matches reaching into the stored block; 9-bit literals
        w.fixed("<row r=\"2\">#0#0</row>", false);
        w.stored("tail", true);
        cases.push_back({"fixed and stored blocks mixed", w.done()});
    }
    const Buf rows = xml_rows(40000);
    cases.push_back({"dynamic blocks, level 6", deflate_with(rows, 6)});
    cases.push_back({"dynamic blocks, level 1", deflate_with(rows, 1)});
    cases.push_back({"dynamic blocks, level 12", deflate_with(rows, 12)});
    cases.push_back({"long codes and long matches, level 6", deflate_with(skewed(400000, 5), 6)});
    cases.push_back({"long codes and long matches, level 1", deflate_with(skewed(400000, 9), 1)});
    cases.push_back({"incompressible (stored blocks)", deflate_with(random_bytes(300000, 7), 6)});
    cases.push_back({"stored blocks only, level 0", deflate_with(rows, 0)});
    Buf mixed = random_bytes(70000, 3);
    mixed.insert(mixed.end(), rows.begin(), rows.end());
    cases.push_back({"stored then coded", deflate_with(mixed, 6)});
    return cases;
}

TEST(InflateStream, MatchesWholeInflateForEveryPieceSize) {
    for (const Case& c : valid_streams()) {
        const auto expected = whole(c.z, 64u << 20);
        ASSERT_TRUE(expected) << c.name;
        for (size_t piece : {size_t{1}, size_t{5000}, size_t{65536}, zm::InflateStream::DEFAULT_PIECE}) {
            SCOPED_TRACE(std::string(c.name) + ", piece " + std::to_string(piece));
            // (An empty output is declared as one byte: a declared 0 means unknown and fails at once.)
            zm::InflateStream s(c.z, std::max<size_t>(expected->size(), 1), piece);
            size_t seen = 0;
            while (s.next()) {
                // What is ready is final: the oracle's prefix, never shrinking.
                const auto r = s.ready();
                ASSERT_GE(r.size(), seen);
                ASSERT_LE(r.size(), expected->size());
                ASSERT_TRUE(std::equal(r.begin(), r.end(), expected->begin()));
                seen = r.size();
            }
            ASSERT_TRUE(s.done());
            EXPECT_FALSE(s.failed());
            EXPECT_EQ(s.ready().size(), expected->size());
            const zm::RawBuffer out = s.take();
            ASSERT_EQ(out.size(), expected->size());
            EXPECT_TRUE(std::equal(out.bytes().begin(), out.bytes().end(), expected->begin()));
        }
    }
}

// A declared size above the real one is only room; below it, the stream fails and the whole
// inflate (which retries with more room) decides.
TEST(InflateStream, DeclaredSizeIsOnlyRoom) {
    const Buf z = deflate_with(xml_rows(5000), 6);
    const auto expected = whole(z, 16u << 20);
    ASSERT_TRUE(expected);
    for (uint64_t declared : {uint64_t{0}, uint64_t{10}, uint64_t(expected->size() - 1), uint64_t(expected->size() * 2)}) {
        SCOPED_TRACE(declared);
        zm::InflateStream s(z, declared, 4096);
        while (s.next()) {
        }
        EXPECT_EQ(s.done(), declared >= expected->size());
        const auto via = zm::inflate_streamed(z, declared, 4096);
        const auto ref = zm::inflate_raw(8, z, declared);
        ASSERT_EQ(via.has_value(), ref.has_value());
        if (ref) {
            ASSERT_EQ(via->size(), ref->size());
            EXPECT_TRUE(std::equal(via->bytes().begin(), via->bytes().end(), ref->bytes().begin()));
        }
    }
}

// A part large enough that its pages are filled in ahead of the decode by a thread of its own:
// the output is libdeflate's whatever the declared size, and a payload damaged halfway fails
// (or agrees) as a small one does.
TEST(InflateStream, LargePartWithPagesFilledAhead) {
    const Buf rows = xml_rows(500000);
    ASSERT_GT(rows.size(), size_t{40} << 20);
    const Buf z = deflate_with(rows, 1);
    Buf damaged = z;
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(z.size() / 2), 64, uint8_t{0xFF});
    for (const Buf* payload : std::initializer_list<const Buf*>{&z, &damaged}) {
        const auto expected = whole(*payload, rows.size() * 4);
        for (uint64_t declared : {uint64_t{rows.size()}, uint64_t{rows.size()} * 3}) {
            SCOPED_TRACE(declared);
            zm::InflateStream s(*payload, declared);
            while (s.next()) {
            }
            if (!s.done()) {
                EXPECT_TRUE(payload == &damaged);
                continue;
            }
            ASSERT_TRUE(expected);
            const zm::RawBuffer out = s.take();
            ASSERT_EQ(out.size(), expected->size());
            EXPECT_TRUE(std::equal(out.bytes().begin(), out.bytes().end(), expected->begin()));
        }
    }
}

// Thousands of near-empty blocks (valid Deflate no encoder writes for a part) would make the
// walker's block list outgrow the output: the stream gives up and the one-call inflate decodes it.
TEST(InflateStream, TinyBlocksFallBackToWholeInflate) {
    BitWriter w;
    for (int i = 0; i < 6000; ++i) w.fixed(i % 2 ? "" : "a", false);
    w.fixed("end", true);
    const Buf z = w.done();
    const auto expected = whole(z, 1u << 20);
    ASSERT_TRUE(expected);
    zm::InflateStream s(z, 1u << 20, 4096);
    while (s.next()) {
    }
    EXPECT_FALSE(s.done());
    const auto via = zm::inflate_streamed(z, 1u << 20, 4096);
    ASSERT_TRUE(via.has_value());
    ASSERT_EQ(via->size(), expected->size());
    EXPECT_TRUE(std::equal(via->bytes().begin(), via->bytes().end(), expected->begin()));
}

// Damaged payloads: the stream either fails (and the fallback gives inflate_raw's answer) or
// decodes exactly what libdeflate decodes; never anything else, never a crash.
TEST(InflateStream, DamagedPayloadsFailOrAgree) {
    std::vector<Case> cases;
    const Buf good = deflate_with(xml_rows(20000), 6);
    cases.push_back({"cut in half", Buf(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))});
    cases.push_back({"last byte missing", Buf(good.begin(), good.end() - 1)});
    cases.push_back({"reserved block type", Buf{0x07, 0, 0, 0}});
    cases.push_back({"stored length check broken", Buf{0x01, 3, 0, 0xFF, 0xFF, 'a', 'b', 'c'}});
    cases.push_back({"stored block longer than the input", Buf{0x01, 9, 0, 0xF6, 0xFF, 'a'}});
    cases.push_back({"no final block", [] {
                         BitWriter w;
                         w.fixed("abc", false);
                         return w.done();
                     }()});
    cases.push_back({"distance before the start", [] {
                         BitWriter w;
                         w.fixed("a#3", true);
                         return w.done();
                     }()});
    std::mt19937 g(11);
    for (int i = 0; i < 60; ++i) {
        Buf z = good;
        const size_t at = g() % std::min<size_t>(z.size(), i < 30 ? 400 : z.size());
        z[at] ^= static_cast<uint8_t>(1u << (g() % 8));
        cases.push_back({"one bit flipped", std::move(z)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = whole(c.z, 8u << 20);
        zm::InflateStream s(c.z, 8u << 20, 4096);
        while (s.next()) {
        }
        if (s.done()) {
            ASSERT_TRUE(expected);
            const auto out = s.take();
            ASSERT_EQ(out.size(), expected->size());
            EXPECT_TRUE(std::equal(out.bytes().begin(), out.bytes().end(), expected->begin()));
        }
        const auto via = zm::inflate_streamed(c.z, 8u << 20, 4096);
        const auto ref = zm::inflate_raw(8, c.z, 8u << 20);
        ASSERT_EQ(via.has_value(), ref.has_value());
        if (ref) {
            EXPECT_TRUE(std::equal(via->bytes().begin(), via->bytes().end(), ref->bytes().begin(), ref->bytes().end()));
        }
    }
}


// Blocks decoded to literals and back-references from a block in the middle, without the output
// before it: the same blocks as a walk from the first bit, and replayed after the output before
// them, libdeflate's output byte for byte. A replay that would reach before its buffer, or that
// is asked for another size, refuses.
TEST(DeflateTokens, ReplayedFromAMiddleBlockGiveTheWholeInflatesBytes) {
    const Buf rows = xml_rows(30000);
    Buf sandwich = rows;
    const Buf noise = random_bytes(150000, 9);
    sandwich.insert(sandwich.end(), noise.begin(), noise.end());
    sandwich.insert(sandwich.end(), rows.begin(), rows.end());
    // The rows stream's blocks copy from the ones before them; the stored one copies nothing.
    const Buf rows_z = deflate_with(rows, 6), stored_z = deflate_with(sandwich, 0);
    for (const Buf& z : {rows_z, deflate_with(sandwich, 3), stored_z}) {
        const auto expected = whole(z, 64u << 20);
        ASSERT_TRUE(expected);
        std::vector<zm::DeflateBlock> all;
        zm::DeflateBlocks walk(z);
        while (auto b = walk.next()) all.push_back(*b);
        ASSERT_GT(all.size(), 2u);
        uint64_t before = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            if (i == 0 || i == 1 || i == all.size() / 2 || i + 1 == all.size()) {
                SCOPED_TRACE(i);
                zm::DeflateBlocks from(z, all[i].start_bit);
                zm::DeflateTokens tokens;
                for (size_t j = i; j < all.size(); ++j) {
                    const auto b = from.next(tokens);
                    ASSERT_TRUE(b);
                    EXPECT_EQ(b->end_bit, all[j].end_bit);
                    EXPECT_EQ(b->out_size, all[j].out_size);
                }
                EXPECT_FALSE(from.next(tokens));
                tokens.finish();
                const uint64_t size = expected->size() - before;
                Buf out(expected->begin(), expected->begin() + static_cast<std::ptrdiff_t>(before));
                out.resize(expected->size(), 0);
                ASSERT_TRUE(tokens.replay(out.data(), before, size));
                EXPECT_TRUE(out == *expected);
                EXPECT_FALSE(tokens.replay(out.data(), before, size - 1));
                EXPECT_FALSE(tokens.replay(out.data(), before, size + 1));
                if (i > 0 && (z == rows_z || z == stored_z)) {
                    // At the buffer's first byte, the back-references into the output before the
                    // block reach outside it.
                    Buf alone(static_cast<size_t>(size));
                    EXPECT_EQ(tokens.replay(alone.data(), 0, size), z == stored_z);
                }
            }
            before += all[i].out_size;
        }
    }
}

// The payload inflated from several points at once, against libdeflate's one call: every valid
// stream decodes byte for byte the same on one thread and on all of them, and the large ones
// really are cut into pieces, replayed in order (twelve ranges: more than one thread hands out at
// a time ahead of the replay).
TEST(ParallelInflate, MatchesWholeInflateOnOneAndManyThreads) {
    std::vector<Case> cases = valid_streams();
    const Buf rows = xml_rows(30000);
    static const char* const LEVELS[] = {"level 0", "level 1", "level 2", "level 3",  "level 4",  "level 5", "level 6",
                                         "level 7", "level 8", "level 9", "level 10", "level 11", "level 12"};
    for (int level = 0; level <= 12; ++level) cases.push_back({LEVELS[level], deflate_with(rows, level)});
    Buf sandwich = rows;  // coded blocks, stored ones at any bit offset in a piece, coded again
    const Buf noise = random_bytes(200000, 5);
    sandwich.insert(sandwich.end(), noise.begin(), noise.end());
    sandwich.insert(sandwich.end(), rows.begin(), rows.end());
    cases.push_back({"coded, stored, coded", deflate_with(sandwich, 6)});
    for (const Case& c : cases) {
        const auto expected = whole(c.z, 64u << 20);
        ASSERT_TRUE(expected) << c.name;
        const bool coded_and_large = c.z.size() > 60000 && expected->size() > c.z.size() * 3;
        for (size_t threads : {size_t{1}, size_t{0}}) {
            SCOPED_TRACE(std::string(c.name) + (threads ? ", one thread" : ", all threads"));
            std::optional<tavro::pool::ScopedLimit> limit;
            if (threads) limit.emplace(threads);
            const auto got = zm::try_inflate_parallel(c.z, std::max<size_t>(expected->size(), 1), 12, 2048);
            ASSERT_TRUE(got);
            ASSERT_EQ(got->out.size(), expected->size());
            EXPECT_TRUE(std::equal(got->out.bytes().begin(), got->out.bytes().end(), expected->begin()));
            if (coded_and_large) {
                EXPECT_GT(got->pieces, 4u);
            }
        }
    }
}

// Decoys: stored bytes holding real (non-final) dynamic blocks, so the search of a range finds
// one before the block start the run of the range before it ends on. That run's range is
// decoded again from the right bit, and the output is still libdeflate's.
TEST(ParallelInflate, FalseStartsAreDecodedAgain) {
    std::mt19937 g(21);
    Buf region;
    for (int k = 0; k < 60; ++k) {
        const Buf r = random_bytes(1500 + g() % 500, static_cast<uint32_t>(100 + k));
        region.insert(region.end(), r.begin(), r.end());
        Buf decoy = deflate_with(xml_rows(300 + static_cast<size_t>(k)), 6);
        decoy[0] &= 0xFE;  // not final, and followed by what reads as a fixed-code block header
        const uint64_t end = zm::DeflateBlocks(decoy).next()->end_bit;
        decoy.resize(static_cast<size_t>((end + 3 + 7) / 8), 0);
        decoy[(end + 1) >> 3] |= static_cast<uint8_t>(1u << ((end + 1) & 7));
        region.insert(region.end(), decoy.begin(), decoy.end());
    }
    const Buf a = deflate_with(xml_rows(20000), 6), b = deflate_with(xml_rows(15000), 5);
    // a's blocks (its final one made not final), the region in stored blocks, then b's blocks.
    BitWriter w;
    uint64_t last_start = 0, end = 0;
    {
        zm::DeflateBlocks walk(a);
        while (auto blk = walk.next()) {
            last_start = blk->start_bit;
            end = blk->end_bit;
        }
    }
    for (uint64_t bit = 0; bit < end; ++bit) w.put(bit == last_start ? 0 : (a[bit >> 3] >> (bit & 7)) & 1, 1);
    for (size_t at = 0; at < region.size(); at += 60000)
        w.stored(std::string(region.begin() + static_cast<std::ptrdiff_t>(at),
                             region.begin() + static_cast<std::ptrdiff_t>(std::min(region.size(), at + 60000))),
                 false);
    Buf z = w.done();
    z.insert(z.end(), b.begin(), b.end());
    const auto expected = whole(z, 64u << 20);
    ASSERT_TRUE(expected);
    size_t restarts = 0;
    for (size_t ranges : {size_t{20}, size_t{40}, size_t{80}}) {
        SCOPED_TRACE(ranges);
        const auto got = zm::try_inflate_parallel(z, expected->size(), ranges, 512);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->out.size(), expected->size());
        EXPECT_TRUE(std::equal(got->out.bytes().begin(), got->out.bytes().end(), expected->begin()));
        restarts += got->restarts;
    }
    EXPECT_GT(restarts, 0u);
}

// Damaged payloads and wrong declared sizes: the same result or the same error as inflate_raw.
TEST(ParallelInflate, DamagedPayloadsGiveTheOneCallAnswer) {
    const Buf good = deflate_with(xml_rows(20000), 6);
    std::vector<std::pair<Buf, uint64_t>> cases;
    cases.push_back({Buf(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), 8u << 20});
    cases.push_back({Buf(good.begin(), good.end() - 1), 8u << 20});
    cases.push_back({good, 10});      // declared far too small
    cases.push_back({good, 0});       // declared size unknown
    cases.push_back({Buf{0x07, 0, 0, 0}, 100});
    std::mt19937 g(17);
    for (int i = 0; i < 80; ++i) {
        Buf z = good;
        z[g() % z.size()] ^= static_cast<uint8_t>(1u << (g() % 8));
        cases.push_back({std::move(z), 8u << 20});
    }
    {
        Buf z = good;  // trailing bytes after the final block are not read
        z.insert(z.end(), good.begin(), good.end());
        cases.push_back({std::move(z), 8u << 20});
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& [z, declared] = cases[i];
        const auto via = zm::inflate_parallel(z, declared, 12, 1024);
        const auto ref = zm::inflate_raw(8, z, declared);
        ASSERT_EQ(via.has_value(), ref.has_value());
        if (!ref) {
            EXPECT_EQ(via.error().to_string(), ref.error().to_string());
            continue;
        }
        EXPECT_TRUE(std::equal(via->bytes().begin(), via->bytes().end(), ref->bytes().begin(), ref->bytes().end()));
    }
}

// The same decode handed out as it goes: the front only grows, its bytes are libdeflate's from
// the first handed out on (checked at each step), and a stream dropped halfway stops cleanly.
TEST(ParallelInflateStream, FrontGrowsToTheWholeOutput) {
    const Buf rows = xml_rows(30000);
    std::vector<Case> cases = valid_streams();
    cases.push_back({"level 5 rows", deflate_with(rows, 5)});
    cases.push_back({"level 1 rows", deflate_with(rows, 1)});
    for (const Case& c : cases) {
        const auto expected = whole(c.z, 64u << 20);
        ASSERT_TRUE(expected) << c.name;
        for (const auto& [threads, share] : {std::pair{size_t{1}, 0.0}, {size_t{0}, 0.0}, {size_t{0}, 0.5}, {size_t{0}, 1.0}}) {
            SCOPED_TRACE(std::string(c.name) + (threads ? ", one thread" : ", all threads") + ", first share " +
                         std::to_string(share));
            std::optional<tavro::pool::ScopedLimit> limit;
            if (threads) limit.emplace(threads);
            zm::ParallelInflateStream s(c.z, std::max<size_t>(expected->size(), 1), share, 12, 2048);
            size_t front = 0, steps = 0;
            while (s.next()) {
                const auto r = s.ready();
                ASSERT_GE(r.size(), front);
                ASSERT_LE(r.size(), expected->size());
                ASSERT_TRUE(std::equal(r.begin(), r.end(), expected->begin()));
                front = r.size();
                ++steps;
            }
            ASSERT_TRUE(s.done());
            ASSERT_FALSE(s.next());
            const auto out = s.take();
            ASSERT_EQ(out.size(), expected->size());
            EXPECT_TRUE(std::equal(out.bytes().begin(), out.bytes().end(), expected->begin()));
            EXPECT_GE(steps, 1u);
        }
    }
    const Buf z = deflate_with(rows, 6);
    for (int k = 0; k < 3; ++k) {  // dropped at once, after one step, after a few
        zm::ParallelInflateStream s(z, 64u << 20, 0.4, 12, 2048);
        for (int i = 0; i < k * 2 && s.next(); ++i) {
        }
    }
}

TEST(ParallelInflateStream, DamagedPayloadsFailOrAgree) {
    const Buf good = deflate_with(xml_rows(20000), 6);
    std::mt19937 g(29);
    std::vector<std::pair<Buf, uint64_t>> cases;
    cases.push_back({Buf(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), 8u << 20});
    cases.push_back({good, 10});
    cases.push_back({good, 0});
    cases.push_back({Buf{}, 100});
    for (int i = 0; i < 40; ++i) {
        Buf z = good;
        z[g() % z.size()] ^= static_cast<uint8_t>(1u << (g() % 8));
        cases.push_back({std::move(z), 8u << 20});
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& [z, declared] = cases[i];
        zm::ParallelInflateStream s(z, declared, i % 2 ? 0.5 : 0.0, 12, 1024);
        while (s.next()) {
        }
        const auto ref = zm::inflate_raw(8, z, declared);
        if (s.failed()) continue;  // the caller then decodes it the one-call way
        ASSERT_TRUE(s.done());
        ASSERT_TRUE(ref);
        const auto out = s.take();
        EXPECT_TRUE(std::equal(out.bytes().begin(), out.bytes().end(), ref->bytes().begin(), ref->bytes().end()));
    }
}

}  // namespace
