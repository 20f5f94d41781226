#include "turbo/zipmin/parallel_inflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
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

#include <sys/mman.h>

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

constexpr size_t WINDOW = DeflateTokens::WINDOW;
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

// One range's blocks, decoded to literals and back-references from the range's likely start
// until a block ends, at or after `stop_from` (the next range's first bit), where a likely start
// begins (the header test suffices: a real block decodes), or until the final block. The search
// of the range holding that end finds the same bit, unless a false start comes first.
struct Run {
    uint64_t start = NO_START;
    bool ok = false;
    bool final = false;
    uint64_t end_bit = 0;
    uint64_t out = 0;
    DeflateTokens tokens;   // replayed into place once the output before it is
    bool in_place = false;  // its output is already decoded into place (the first run)
};

Run range_run(Bytes in, uint64_t start, uint64_t stop_from, uint64_t cap, const std::atomic<bool>& stop) {
    Run r;
    r.start = start;
    if (start == NO_START) return r;
    DeflateBlocks blocks(in, start);
    // About one back-reference per two compressed bytes on spreadsheet XML.
    r.tokens = DeflateTokens(static_cast<size_t>((std::max(stop_from, start) - start) / 16));
    for (;;) {
        const auto b = blocks.next(r.tokens);
        if (!b || b->out_size > cap - r.out || stop.load(std::memory_order_relaxed)) return r;
        r.out += b->out_size;
        r.end_bit = b->end_bit;
        if (b->final) {
            r.final = true;
            break;
        }
        if (b->end_bit >= stop_from && plausible_header(in, b->end_bit) && complete_dynamic_header(in, b->end_bit))
            break;
    }
    r.tokens.finish();
    r.ok = true;
    return r;
}

// A run on the chain from the payload's first bit, and where its output goes.
struct Piece {
    size_t range = 0;
    uint64_t offset = 0;
};

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() {
        if (d) libdeflate_free_decompressor(d);
    }
};

// The first range's run is decoded for real at once: its window is empty. A walker thread reads
// its blocks (far cheaper than decoding them) to find where it ends, as range_run would, while
// this thread decodes runs of the blocks walked so far, straight into place, handing the output
// on as it goes (`advanced`; the last 32 KiB only once the run is done, as its next libdeflate
// call rewrites them with the same bytes), so a reader can work on it at once.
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
        r.final = run.back().final;
        r.end_bit = run.back().end_bit;
        if (walk_done) break;
        if (advanced && q > WINDOW) (*advanced)(q - WINDOW);
    }
    if (r.end_bit == 0) return r;
    r.out = q;
    r.in_place = true;
    r.ok = true;
    return r;
}

// The runs as they finish, and the chain through them from the payload's first bit: a run is
// taken once it and every run before it on the chain are in, its piece made and queued. The
// pieces are replayed one after another in chain order (each reads the output before it), by
// one thread at a time: whichever task finds a piece waiting and nobody at the queue.
class Chain {
public:
    Chain(size_t ranges, uint64_t cap) : runs_(ranges), in_(ranges, 0), cap_(cap) {}

    struct Filed {
        bool failed = false;
        bool ended = false;  // the chain reached the final block
        size_t waiting = 0;  // the range whose run the chain needs next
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
            pieces_.push_back(Piece{at_, total_});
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
        f.waiting = at_;
        return f;
    }

    // Pieces whose pages are to be filled in now: those up to two past the one being replayed
    // (filling the pages far ahead would hold the memory before the reader can use it).
    std::vector<Piece> to_fill() {
        std::lock_guard lk(mu_);
        std::vector<Piece> out;
        for (; filled_ < std::min(pieces_.size(), replayed_ + 3); ++filled_)
            if (!runs_[pieces_[filled_].range].in_place) out.push_back(pieces_[filled_]);
        return out;
    }
    // The next piece to replay, for the caller alone, or nothing (none waits, or another task is
    // at the queue). The caller calls replayed() when done with it.
    std::optional<Piece> take() {
        std::lock_guard lk(mu_);
        if (replaying_ || replayed_ >= pieces_.size() || failed_) return std::nullopt;
        replaying_ = true;
        return pieces_[replayed_];
    }
    // The piece take() gave is written (`ok`) or could not be; its tokens are let go.
    void replayed(const Piece& pc, bool ok) {
        DeflateTokens spent;
        std::lock_guard lk(mu_);
        std::swap(spent, runs_[pc.range].tokens);
        ++replayed_;
        replaying_ = false;
        if (!ok) failed_ = true;
    }
    // The run of a piece take() gave: the chain does not change it while it is replayed.
    const Run& run(size_t i) const { return runs_[i]; }

    // After every task is done.
    bool ended() const { return ended_ && !failed_ && replayed_ == pieces_.size(); }
    uint64_t total() const { return total_; }
    size_t pieces() const { return pieces_.size(); }
    size_t restarts() const { return restarts_; }

private:
    std::mutex mu_;
    std::vector<Run> runs_;
    std::vector<char> in_;
    const uint64_t cap_;
    size_t at_ = 0;        // the range whose run the chain takes next
    uint64_t expect_ = 0;  // the bit that run must start at
    uint64_t total_ = 0;
    std::vector<Piece> pieces_;
    size_t replayed_ = 0;  // pieces before it are written
    size_t filled_ = 0;    // pieces before it had their pages filled in (or needed none)
    bool replaying_ = false;
    bool ended_ = false, failed_ = false;
    size_t restarts_ = 0;
};

// Has the kernel fill in the whole pages of [from, to) of `out` (without writing to them), so
// the thread replaying into them later does not stop at each.
void fill_in_pages(uint8_t* out, uint64_t from, uint64_t to) {
#ifdef MADV_POPULATE_WRITE
    constexpr uint64_t PAGE = 4096;
    const auto base = reinterpret_cast<uintptr_t>(out);
    const uintptr_t a = (base + from + PAGE - 1) & ~(PAGE - 1), b = (base + to) & ~(PAGE - 1);
    if (b > a) (void)madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
#else
    (void)out, (void)from, (void)to;
#endif
}

struct Decoded {
    uint64_t total = 0;
    size_t pieces = 0, restarts = 0;
};

// Decodes the payload into `out` (room for `cap` bytes) from `n` ranges; nothing when it gives
// up or `stop` is set. `advanced`, when given, is called (from any thread, under no lock of
// this decode, one call at a time) with each new front.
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
    // A run's words wait in memory until its replay, about a third of its output: one that runs
    // on far past its range (no block start the search would take comes after it) gives up
    // rather than hold the words of much of the payload, several ranges at once.
    const uint64_t run_cap = std::min(cap, 4 * (cap / n) + (uint64_t{64} << 20));
    std::atomic<Clock::rep> chain_done{0};
    {
        // Urgent: a reader works on the output while it decodes, and its own tasks wait for it.
        pool::TaskGroup group(pool::TaskGroup::Urgency::urgent);
        std::function<void(size_t, uint64_t)> run_range;
        std::atomic<size_t> next{1};
        const size_t ahead = std::max<size_t>(pool::thread_count(), 2);
        auto next_range = [&] {
            const size_t i = next.fetch_add(1);
            if (i < n) group.run([&, i] { run_range(i, find_start(in, bounds[i], bounds[i + 1])); });
        };
        // The pages of the next pieces are filled in on the pool, ahead of the replay.
        auto fill = [&] {
            for (const Piece& pc : chain.to_fill())
                group.run([out, from = pc.offset, to = pc.offset + chain.run(pc.range).out] { fill_in_pages(out, from, to); });
        };
        // Replays the pieces waiting, in order, unless another task is at it.
        auto replay = [&] {
            while (const auto pc = chain.take()) {
                const Run& run = chain.run(pc->range);
                const bool ok = !stop.load(std::memory_order_relaxed) &&
                                (run.in_place || run.tokens.replay(out, pc->offset, run.out));
                // Before the queue is let go, so the calls come one at a time and in order.
                if (ok && advanced) (*advanced)(pc->offset + run.out);
                chain.replayed(*pc, ok);
                if (!ok) {
                    stop = true;
                    return;
                }
                next_range();
                fill();
            }
        };
        run_range = [&](size_t i, uint64_t start) {
            const auto filed = chain.file(i, i == 0 ? first_run(in, bounds[1], cap, stop, out, advanced)
                                                    : range_run(in, start, bounds[i + 1], run_cap, stop),
                                          bounds);
            if (filed.failed) stop = true;
            if (filed.ended) chain_done = (Clock::now() - t0).count();
            fill();
            if (filed.redo) group.run([&, redo = *filed.redo] { run_range(redo.first, redo.second); });
            // A run that ended past the next range leaves that range's run unused: the one the
            // chain needs now must not wait for its turn.
            while (!filed.ended && !filed.failed && next.load() <= filed.waiting) next_range();
            replay();
        };
        // The first range on the calling thread (it is decoded for real as it goes), the others
        // on the pool in order, as the replay needs them, and no more than `ahead` past the last
        // replayed: the words of decoded ranges wait in memory until their replay.
        for (size_t k = 0; k < std::min(n - 1, ahead); ++k) next_range();
        run_range(0, 0);
        // A task that files a piece while another replays leaves it to that one, which looks at
        // the queue again under the same lock once done: no piece is left behind.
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
    // By default two per pool thread, and about one per MiB of a larger payload: a range's words
    // wait in memory for the replay, and a smaller last range ends the decode sooner.
    const size_t n = ranges ? ranges : std::max(pool::thread_count() * 2, in.size() >> 20);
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

bool parallel_inflate_pays(Bytes compressed) {
    return pool::thread_count() >= PARALLEL_INFLATE_MIN_THREADS && compressed.size() >= PARALLEL_INFLATE_MIN_PAYLOAD;
}

Result<RawBuffer> inflate_parallel(Bytes compressed, uint64_t declared_size, size_t ranges, size_t min_range) {
    if (auto r = try_inflate_parallel(compressed, declared_size, ranges, min_range)) return std::move(r->out);
    return inflate_raw(8, compressed, declared_size);
}

}  // namespace tavro::turbo::zipmin
