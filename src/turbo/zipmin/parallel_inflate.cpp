#include "turbo/zipmin/parallel_inflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <system_error>
#include <functional>
#include <optional>
#include <utility>
#include <mutex>
#include <new>
#include <bit>
#include <condition_variable>
#include <thread>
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
// The first run is decoded in pieces of about this much output, its walker handing blocks on
// in batches of FIRST_RUN_PUBLISH.
constexpr uint64_t FIRST_RUN_PIECE = uint64_t{1} << 20;
constexpr uint64_t FIRST_RUN_PUBLISH = uint64_t{256} << 10;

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

// Whether a block likely starts at `bit`: a plausible header with complete codes whose block
// decodes to its end-of-block code and is followed by something that starts like a block.
bool likely_start(Bytes in, uint64_t bit) {
    if (!plausible_header(in, bit)) return false;
    DeflateBlocks blocks(in, bit, true);
    const auto first = blocks.next();
    return first && !first->final && next_header_ok(in, first->end_bit);
}

// The first bit in [from, to) where a block likely starts; NO_START when there is none (a range
// of stored or fixed-code blocks only).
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
            if (likely_start(in, bit)) return bit;
        }
    }
    return NO_START;
}

// One range's blocks, decoded without their window from the range's likely start until a block
// ends, at or after `stop_from` (the next range's first bit), where a likely start begins (the
// header test suffices: a real block decodes), or until the final block. The search of the range
// holding that end finds the same bit, unless a false start comes first.
struct Run {
    uint64_t start = NO_START;
    bool ok = false;
    bool final = false;
    uint64_t end_bit = 0;
    uint64_t out = 0;
    std::vector<DeflateBlock> blocks;
    std::vector<uint16_t> tail;  // the last min(out, WINDOW) symbols
    bool in_place = false;       // its output is already decoded into place (the first run)
};

Run range_run(Bytes in, uint64_t start, uint64_t stop_from, uint64_t cap, const std::atomic<bool>& stop) {
    Run r;
    r.start = start;
    if (start == NO_START) return r;
    DeflateBlocks blocks(in, start);
    WindowlessOutput o;
    for (;;) {
        const auto b = blocks.next(o);
        if (!b || o.size() > cap || stop.load(std::memory_order_relaxed)) return r;
        r.blocks.push_back(*b);
        if (b->final) {
            r.final = true;
            break;
        }
        if (b->end_bit >= stop_from && plausible_header(in, b->end_bit) && complete_dynamic_header(in, b->end_bit))
            break;
    }
    r.ok = true;
    r.end_bit = r.blocks.back().end_bit;
    r.out = o.size();
    r.tail.assign(o.tail(), o.tail() + o.tail_size());
    return r;
}

// A run on the chain from the payload's first bit: where its output goes, the output before it
// and the output its last bytes must be (both at most WINDOW bytes).
struct Piece {
    size_t range = 0;
    size_t seq = 0;  // its place on the chain
    uint64_t offset = 0;
    std::vector<uint8_t> before, after;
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

// Decodes a piece into `out` at its offset, writing nothing else, and checks that it ends with
// the output the next piece was given as its window.
bool decode_piece(Bytes in, const Run& run, const Piece& pc, uint8_t* out) {
    const std::vector<DeflateBlock>& blocks = run.blocks;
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
        if (n > run.out - q) return false;
        Bytes window;
        if (q >= WINDOW) {
            window = Bytes(base + q - WINDOW, WINDOW);
        } else if (q == 0) {
            window = Bytes(pc.before.data(), pc.before.size());
        } else {
            join_window(pc.before, base, static_cast<size_t>(q), joined);
            window = Bytes(joined.data(), joined.size());
        }
        if (window.size() > q && blocks[i].stored_at == UINT64_MAX) {
            // libdeflate would rewrite the window before the piece, in another piece's output:
            // the blocks up to WINDOW bytes of output go through a buffer of their own.
            e = i + 1;
            n = blocks[i].out_size;
            while (e < blocks.size() && blocks[e].stored_at == UINT64_MAX && q + n < WINDOW) n += blocks[e++].out_size;
            if (n > run.out - q) return false;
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
    if (q != run.out) return false;
    const size_t own = static_cast<size_t>(std::min<uint64_t>(pc.after.size(), run.out));
    return own == 0 || std::memcmp(pc.after.data() + pc.after.size() - own, base + run.out - own, own) == 0;
}

// The first range's run needs no windowless pass: its window is empty. A walker thread reads its
// blocks (far cheaper than decoding them) to find where it ends, as range_run would, while this
// thread decodes runs of the blocks walked so far for real, straight into place, handing the
// output on as it goes (`advanced`; the last 32 KiB only once the run is done, as the next run's
// decode rewrites them with the same bytes). Its last bytes then stand for its symbols. The
// chain's first piece costs one decode instead of two passes, and a reader can work on it at
// once while the other ranges are decoded without their window.
Run first_run(Bytes in, uint64_t stop_from, uint64_t cap, const std::atomic<bool>& stop, uint8_t* out,
              const std::function<void(uint64_t)>* advanced) {
    Run r;
    r.start = 0;
    struct Walked {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<DeflateBlock> blocks;
        bool ended = false, ok = false, quit = false;
    };
    Walked w;
    auto walk = [&] {
        std::vector<DeflateBlock> batch;
        bool ok = false;
        try {
            DeflateBlocks blocks(in, 0);
            uint64_t size = 0, batch_out = 0;
            for (;;) {
                const auto b = blocks.next();
                if (!b || b->out_size > cap - size || stop.load(std::memory_order_relaxed)) break;
                size += b->out_size;
                batch.push_back(*b);
                batch_out += b->out_size;
                const bool last = b->final || (b->end_bit >= stop_from && plausible_header(in, b->end_bit) &&
                                               complete_dynamic_header(in, b->end_bit));
                if (last) {
                    ok = true;
                    break;
                }
                if (batch_out >= FIRST_RUN_PUBLISH) {
                    std::lock_guard lk(w.mu);
                    if (w.quit) return;
                    w.blocks.insert(w.blocks.end(), batch.begin(), batch.end());
                    batch.clear();
                    batch_out = 0;
                    w.cv.notify_all();
                }
            }
        } catch (...) {  // out of memory: the run fails, never the process
            ok = false;
        }
        std::lock_guard lk(w.mu);
        w.blocks.insert(w.blocks.end(), batch.begin(), batch.end());
        w.ended = true;
        w.ok = ok;
        w.cv.notify_all();
    };
    std::thread walker;
    try {
        walker = std::thread(walk);
    } catch (const std::system_error&) {
        walk();  // no thread to spare: walk it all first
    }
    struct Join {
        std::thread& t;
        Walked& walked;
        ~Join() {
            {
                std::lock_guard lk(walked.mu);
                walked.quit = true;
            }
            if (t.joinable()) t.join();
        }
    } join{walker, w};

    Decompressor dec;
    if (!dec.d) return r;
    std::vector<uint8_t> scratch;
    std::vector<DeflateBlock> run;
    size_t taken = 0;
    uint64_t q = 0;
    for (;;) {
        run.clear();
        uint64_t n = 0;
        bool walk_done = false;
        {
            std::unique_lock lk(w.mu);
            for (;;) {
                while (taken < w.blocks.size() && n < FIRST_RUN_PIECE) {
                    const DeflateBlock& b = w.blocks[taken];
                    const bool stored = b.stored_at != UINT64_MAX;
                    if (!run.empty() && (stored || run.front().stored_at != UINT64_MAX)) break;
                    run.push_back(b);
                    n += b.out_size;
                    ++taken;
                    if (stored) break;
                }
                walk_done = w.ended && taken == w.blocks.size();
                if (w.ended && !w.ok) return r;
                if (!run.empty() && (n >= FIRST_RUN_PIECE || run.front().stored_at != UINT64_MAX ||
                                     taken < w.blocks.size() || walk_done))
                    break;
                if (walk_done) break;
                w.cv.wait(lk);
            }
        }
        if (run.empty()) break;
        if (stop.load(std::memory_order_relaxed)) return r;
        const size_t window = static_cast<size_t>(std::min<uint64_t>(WINDOW, q));
        if (!inflate_run(dec.d, in, run.data(), run.size(), n, Bytes(out + q - window, window), out + q, scratch))
            return r;
        q += n;
        r.blocks.insert(r.blocks.end(), run.begin(), run.end());
        if (walk_done) break;
        if (advanced && q > WINDOW) (*advanced)(q - WINDOW);
    }
    if (r.blocks.empty()) return r;
    r.final = r.blocks.back().final;
    r.end_bit = r.blocks.back().end_bit;
    r.out = q;
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(q, WINDOW));
    r.tail.assign(out + q - keep, out + q);
    r.in_place = true;
    r.ok = true;
    return r;
}

// The runs as they finish, and the chain through them from the payload's first bit: a run is
// taken once it and every run before it on the chain are in, its piece made and handed out.
class Chain {
public:
    Chain(size_t ranges, uint64_t cap) : runs_(ranges), in_(ranges, 0), cap_(cap), lut_(256 + WINDOW) {}

    struct Filed {
        std::vector<const Piece*> ready;  // pieces to decode now (they stay where they are)
        bool failed = false;
        bool ended = false;  // the chain reached the final block
        // The chain's next run started elsewhere than the block end it needs (a false start came
        // first, or the block there looked no start to the search): the run of that range is to
        // be decoded again from there (and filed anew).
        std::optional<std::pair<size_t, uint64_t>> redo;
    };

    // Files range `i`'s run and takes the chain as far as the runs in allow.
    Filed file(size_t i, Run run, const std::vector<uint64_t>& bounds) {
        std::lock_guard lk(mu_);
        runs_[i] = std::move(run);
        in_[i] = 1;
        Filed f;
        std::vector<const Piece*>& ready = f.ready;
        while (!ended_ && !failed_ && in_[at_]) {
            const Run& r = runs_[at_];
            if (r.start != expect_) {
                in_[at_] = 0;
                f.redo = std::make_pair(at_, expect_);
                ++restarts_;
                break;
            }
            if (!r.ok || r.out > cap_ - total_) {
                failed_ = true;
                break;
            }
            std::vector<uint8_t> after;
            if (!resolve(r, after)) {
                failed_ = true;
                break;
            }
            pieces_.push_back(Piece{at_, pieces_.size(), total_, std::move(window_), after});
            ready.push_back(&pieces_.back());
            window_ = std::move(after);
            total_ += r.out;
            if (r.final) {
                ended_ = true;
                break;
            }
            // The next run on the chain is the one of the range holding this run's end.
            size_t j = at_ + 1;
            while (j < runs_.size() && bounds[j + 1] <= r.end_bit) ++j;
            if (j >= runs_.size()) {
                failed_ = true;
                break;
            }
            expect_ = r.end_bit;
            at_ = j;
        }
        f.failed = failed_;
        f.ended = ended_ && !failed_;
        return f;
    }

    // After every task is done.
    bool ended() const { return ended_ && !failed_; }
    uint64_t total() const { return total_; }
    size_t pieces() const { return pieces_.size(); }
    size_t restarts() const { return restarts_; }
    const Run& run(size_t i) const { return runs_[i]; }

private:
    // The output `r` ends with (the next window): what is left of the current window, then the
    // run's last symbols, each marker looked up in the window. False for a marker before the
    // payload's first byte.
    bool resolve(const Run& r, std::vector<uint8_t>& next) {
        const size_t missing = WINDOW - window_.size();
        const size_t keep = r.out < WINDOW ? std::min(window_.size(), static_cast<size_t>(WINDOW - r.out)) : 0;
        next.assign(window_.end() - static_cast<std::ptrdiff_t>(keep), window_.end());
        for (size_t k = 0; k < 256; ++k) lut_[k] = static_cast<uint16_t>(k);
        for (size_t k = 0; k < WINDOW; ++k) lut_[256 + k] = k < missing ? 256 : window_[k - missing];
        const size_t at = next.size();
        next.resize(at + r.tail.size());
        uint16_t bad = 0;
        for (size_t i = 0; i < r.tail.size(); ++i) {
            const uint16_t v = lut_[r.tail[i]];
            bad |= v;
            next[at + i] = static_cast<uint8_t>(v);
        }
        return !(bad & 256);
    }

    std::mutex mu_;
    std::vector<Run> runs_;
    std::vector<char> in_;
    const uint64_t cap_;
    std::vector<uint16_t> lut_;
    size_t at_ = 0;          // the range whose run the chain takes next
    uint64_t expect_ = 0;    // the bit that run must start at
    uint64_t total_ = 0;
    std::vector<uint8_t> window_;
    std::deque<Piece> pieces_;  // never moved once made: decode tasks read them
    bool ended_ = false, failed_ = false;
    size_t restarts_ = 0;
};

// The output decoded from the first byte on without a gap, as the pieces finish in any order.
class Front {
public:
    // Piece `seq` (its place on the chain) ends at output `end`; the new front.
    uint64_t finished(size_t seq, uint64_t end) {
        std::lock_guard lk(mu_);
        ends_.emplace(seq, end);
        while (!ends_.empty() && ends_.begin()->first == next_) {
            front_ = ends_.begin()->second;
            ends_.erase(ends_.begin());
            ++next_;
        }
        return front_;
    }

private:
    std::mutex mu_;
    std::map<size_t, uint64_t> ends_;
    size_t next_ = 0;
    uint64_t front_ = 0;
};

struct Decoded {
    uint64_t total = 0;
    size_t pieces = 0, restarts = 0;
};

// Decodes the payload into `out` (room for `cap` bytes) from `n` ranges; nothing when it gives
// up or `stop` is set. `advanced`, when given, is called (from any thread, under no lock of
// this decode) with each new front; two calls may come in either order.
std::optional<Decoded> decode_pieces(Bytes in, uint64_t cap, size_t n, double first_share, uint8_t* out,
                                     std::atomic<bool>& stop, const std::function<void(uint64_t)>* advanced,
                                     ParallelInflateTimes* times) {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    // The first range takes `first_share` of the payload (when set), the others the rest evenly.
    std::vector<uint64_t> bounds(n + 1);
    const uint64_t bits = static_cast<uint64_t>(in.size()) * 8;
    const uint64_t first = n > 1 && first_share > 0 ? static_cast<uint64_t>(static_cast<double>(in.size()) * first_share) * 8
                                                    : bits / n / 8 * 8;
    bounds[n] = bits;
    for (size_t i = 1; i < n; ++i) bounds[i] = (first + (bits - first) / 8 * (i - 1) / (n - 1) * 8);

    Chain chain(n, cap);
    Front front;
    std::atomic<Clock::rep> chain_done{0};
    {
        // Urgent: a reader works on the output while it decodes, and its own tasks wait for it.
        pool::TaskGroup group(pool::TaskGroup::Urgency::urgent);
        // The decode of each piece starts as soon as the chain reaches it.
        auto decode = [&](const Piece* pc) {
            group.run([&, pc] {
                if (stop.load(std::memory_order_relaxed)) return;
                const Run& run = chain.run(pc->range);
                if (!run.in_place && !decode_piece(in, run, *pc, out)) {
                    stop = true;
                    return;
                }
                const uint64_t now = front.finished(pc->seq, pc->offset + run.out);
                if (advanced) (*advanced)(now);
            });
        };
        std::function<void(size_t, uint64_t)> run_range = [&](size_t i, uint64_t start) {
            const auto filed = chain.file(i, i == 0 ? first_run(in, bounds[1], cap, stop, out, advanced)
                                                    : range_run(in, start, bounds[i + 1], cap, stop),
                                          bounds);
            if (filed.failed) stop = true;
            if (filed.ended) chain_done = (Clock::now() - t0).count();
            for (const Piece* pc : filed.ready) decode(pc);
            if (filed.redo) group.run([&, redo = *filed.redo] { run_range(redo.first, redo.second); });
        };
        // The first range on the calling thread (it is decoded for real as it goes), the others
        // on the pool, the nearest first.
        for (size_t i = n; i-- > 1;) group.run([&, i] { run_range(i, find_start(in, bounds[i], bounds[i + 1])); });
        run_range(0, 0);
        group.wait();
    }
    if (stop || !chain.ended()) return std::nullopt;
    if (times) {
        times->chain = std::chrono::duration<double>(Clock::duration(chain_done.load())).count();
        times->total = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    return Decoded{chain.total(), chain.pieces(), chain.restarts()};
}

// The room a payload's output gets: its declared size, capped at what it can expand to; 0
// when it cannot be decoded this way.
uint64_t output_room(Bytes in, uint64_t declared_size) {
    if (in.empty() || declared_size == 0) return 0;
    uint64_t cap = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(in.size()), MAX_DEFLATE_RATIO, &cap) ||
        __builtin_add_overflow(cap, DEFLATE_SLACK, &cap))
        cap = UINT64_MAX;
    cap = std::min(cap, declared_size);
    return cap > SIZE_MAX / 2 ? 0 : cap;
}

size_t range_count(Bytes in, size_t ranges, size_t min_range) {
    const size_t n = ranges ? ranges : pool::thread_count() * 2;
    return std::max<size_t>(1, std::min(n, in.size() / std::max<size_t>(min_range, 1)));
}

std::optional<ParallelInflated> inflate_pieces(Bytes in, uint64_t cap, size_t n, ParallelInflateTimes* times) {
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[static_cast<size_t>(std::max<uint64_t>(cap, 1))]);
    if (!out) return std::nullopt;
    advise_huge_pages(out.get(), cap);
    std::atomic<bool> stop{false};
    const auto decoded = decode_pieces(in, cap, n, 0, out.get(), stop, nullptr, times);
    if (!decoded) return std::nullopt;
    const uint64_t total = decoded->total;
    // A declared size far above the real one would otherwise pin the whole buffer.
    if (total < cap / 2) {
        std::unique_ptr<uint8_t[]> fit(new (std::nothrow) uint8_t[static_cast<size_t>(std::max<uint64_t>(total, 1))]);
        if (!fit) return std::nullopt;
        if (total) std::memcpy(fit.get(), out.get(), static_cast<size_t>(total));
        out = std::move(fit);
    }
    ParallelInflated result;
    result.out = ParallelInflate::wrap(std::move(out), static_cast<size_t>(total));
    result.pieces = decoded->pieces;
    result.restarts = decoded->restarts;
    return result;
}

}  // namespace

std::optional<ParallelInflated> try_inflate_parallel(Bytes in, uint64_t declared_size, size_t ranges,
                                                     size_t min_range, ParallelInflateTimes* times) {
    const uint64_t cap = output_room(in, declared_size);
    if (cap == 0) return std::nullopt;
    try {
        return inflate_pieces(in, cap, range_count(in, ranges, min_range), times);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

ParallelInflateStream::ParallelInflateStream(Bytes compressed, uint64_t declared_size, double first_share,
                                             size_t ranges, size_t min_range)
    : first_share_(std::clamp(first_share, 0.0, 1.0)) {
    capacity_ = output_room(compressed, declared_size);
    if (capacity_ != 0) out_ = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(capacity_)]);
    if (!out_) {
        failed_ = true;
        return;
    }
    advise_huge_pages(out_.get(), capacity_);
    try {
        thread_ = std::thread([this, compressed, ranges, min_range] { decode(compressed, ranges, min_range); });
    } catch (const std::system_error&) {
        failed_ = true;
    }
}

void ParallelInflateStream::decode(Bytes compressed, size_t ranges, size_t min_range) {
    std::optional<Decoded> decoded;
    try {
        const std::function<void(uint64_t)> advanced = [this](uint64_t now) {
            std::lock_guard lk(mu_);
            if (now > front_) {
                front_ = now;
                cv_.notify_all();
            }
        };
        decoded = decode_pieces(compressed, capacity_, range_count(compressed, ranges, min_range), first_share_,
                                out_.get(), stop_, &advanced, nullptr);
    } catch (...) {  // out of memory: the stream fails, never the process
        decoded.reset();
    }
    std::lock_guard lk(mu_);
    ended_ = true;
    if (decoded) total_ = decoded->total;
    cv_.notify_all();
}

ParallelInflateStream::~ParallelInflateStream() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool ParallelInflateStream::next() {
    if (done_ || failed_) return false;
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return ended_ || front_ > ready_; });
    if (ended_) {
        if (!total_) {
            failed_ = true;
            return false;
        }
        done_ = true;
        ready_ = static_cast<size_t>(*total_);
        return true;
    }
    ready_ = static_cast<size_t>(front_);
    return true;
}

RawBuffer ParallelInflateStream::take() {
    RawBuffer b;
    if (!done_ || failed_) return b;
    if (thread_.joinable()) thread_.join();
    b = ParallelInflate::wrap(std::move(out_), ready_);
    ready_ = 0;
    done_ = false;
    failed_ = true;
    return b;
}

Result<RawBuffer> inflate_parallel(Bytes compressed, uint64_t declared_size, size_t ranges, size_t min_range) {
    if (auto r = try_inflate_parallel(compressed, declared_size, ranges, min_range)) return std::move(r->out);
    return inflate_raw(8, compressed, declared_size);
}

}  // namespace tavro::turbo::zipmin
