#pragma once
// One raw Deflate payload inflated from several points at once on the worker pool.
//
// A Deflate stream has no index: a block may start at any bit, and its back-references reach
// up to 32 KiB into output produced before it. But most of an inflate's work is decoding the
// Huffman codes, which needs nothing from the output; only the copies do. So the payload is cut
// into ranges, and one task per range:
//  1. searches the range (but the first) for its first likely block start: a non-final header
//     with dynamic codes, all of them complete (encoders write no other), whose block decodes to
//     its end-of-block code and is followed by something that reads as a block header;
//  2. decodes the blocks from there into literals and back-references (DeflateTokens), until a
//     block ends, past the range, on a likely start (or at the final block).
// The first range is decoded for real from the first bit meanwhile. The chain from the payload's
// first bit takes the runs in order as they come in: a run must start where the one before it
// ended (a range whose search found a false start first is decoded again from that bit). One
// task at a time then replays the runs in that order, each straight into its place after the
// output before it: copies only, several times the speed of a whole inflate. The output grows
// from the front, so a reader can work on it as it comes. Ranges are handed to the pool in
// order and only so far ahead of the replay (their words wait in memory until then), and the
// pages of the next runs' output are filled in ahead of it on the pool.
// Whatever does not fit (a run that fails, more output than the declared size, a back-reference
// reaching before the payload) gives up, and inflate_parallel falls back to inflate_raw, whose
// result and errors are the reference.
//
// Its cost: about 2.5 to 3 times the CPU of one libdeflate call (the Huffman codes decoded on the
// pool, the replay, filling in pages ahead), so it is ahead of that call only with several
// cores idle.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/bytes.hpp"
#include "turbo/zipmin/inflate_stream.hpp"
#include "turbo/zipmin/zipmin.hpp"

namespace tavro::turbo::zipmin {

struct ParallelInflated {
    RawBuffer out;
    size_t pieces = 0;    // pieces decoded side by side (1: the payload had a single one)
    size_t restarts = 0;  // runs decoded again: their range's search found another start than the chain needed
};

// Wall seconds (for the benchmark): until the chain reached the final block, and in all.
struct ParallelInflateTimes {
    double chain = 0, total = 0;
};

// With PARALLEL_INFLATE_MIN_THREADS pool threads or more, a large part's payload (from
// PARALLEL_INFLATE_MIN_PAYLOAD bytes on) is best decoded this way while a reader scans it: its
// decode alone, on one thread, would take longer than scanning its rows on all the others. (It
// costs two to three times the decode's CPU: on fewer threads the one-thread decode is faster.)
inline constexpr size_t PARALLEL_INFLATE_MIN_THREADS = 6;
inline constexpr size_t PARALLEL_INFLATE_MIN_PAYLOAD = size_t{2} << 20;
bool parallel_inflate_pays(Bytes compressed);

// About this many compressed bytes per searched range by default: below it the search and the
// extra pass cost more than they save.
inline constexpr size_t PARALLEL_INFLATE_MIN_RANGE = size_t{256} << 10;

// The whole output of `compressed` (a raw Deflate payload) decoded in pieces on the pool, or
// nullopt when the payload does not lend itself to it or is not valid (see above). `ranges`
// is the number of ranges to search (0: two per pool thread or one per MiB of payload, whichever
// is more, fewer for a small payload): each costs a search, while more of them start the replay
// sooner and hold fewer words at a time. `min_range` is the fewest compressed bytes per range.
std::optional<ParallelInflated> try_inflate_parallel(Bytes compressed, uint64_t declared_size, size_t ranges = 0,
                                                     size_t min_range = PARALLEL_INFLATE_MIN_RANGE,
                                                     ParallelInflateTimes* times = nullptr);

// The same decode handed out as it goes, for a reader that works on the output's front while
// the rest decodes (the interface of InflateStream): the pieces are decoded on the pool and
// next() gives the output decoded from the first byte on without a gap. The decode runs from a
// thread of its own, so the caller may put its own work on the pool meanwhile.
class ParallelInflateStream {
public:
    // Starts decoding `compressed` (borrowed: it must outlive the stream) into a buffer of
    // `declared_size` bytes, capped at the most the payload can expand to. The first range, of
    // `first_share` of the payload (0: an even share), is decoded for real from the start and
    // handed out as it goes; the others, in `ranges` (0: as try_inflate_parallel), follow as
    // their replay writes them.
    ParallelInflateStream(Bytes compressed, uint64_t declared_size, double first_share = 0, size_t ranges = 0,
                          size_t min_range = PARALLEL_INFLATE_MIN_RANGE);
    // Stops the decode (the pieces not begun are dropped) and waits for it.
    ~ParallelInflateStream();
    ParallelInflateStream(const ParallelInflateStream&) = delete;
    ParallelInflateStream& operator=(const ParallelInflateStream&) = delete;

    // Waits until the front grows or the decode ends. False once the whole payload was handed
    // out or the decode gave up (failed(): the caller decodes the payload some other way).
    bool next();
    // The front: never changes again. Valid while the stream lives.
    Bytes ready() const { return Bytes(out_.get(), ready_); }
    bool done() const { return done_; }
    bool failed() const { return failed_; }
    uint8_t* buffer() const { return out_.get(); }
    // The most output the stream takes: the declared size, capped at what the payload can expand to.
    uint64_t capacity() const { return capacity_; }
    // After done(): the whole output, leaving the stream empty.
    RawBuffer take();

private:
    void decode(Bytes compressed, size_t ranges, size_t min_range);

    std::unique_ptr<uint8_t[]> out_;
    double first_share_ = 0;
    uint64_t capacity_ = 0;
    size_t ready_ = 0;
    bool done_ = false;
    bool failed_ = false;
    std::atomic<bool> stop_{false};

    // Shared with the decoding thread.
    std::mutex mu_;
    std::condition_variable cv_;
    uint64_t front_ = 0;
    bool ended_ = false;
    std::optional<uint64_t> total_;  // set when the decode ended whole
    std::thread thread_;
};

// A large part's payload handed out as it decodes, the way that pays here: from several points
// at once on the pool when parallel_inflate_pays, else on one thread in pieces of `piece_bytes`
// (InflateStream). The interface of both.
class PartInflateStream {
public:
    PartInflateStream(Bytes compressed, uint64_t declared_size, size_t piece_bytes) {
        if (parallel_inflate_pays(compressed))
            parallel_.emplace(compressed, declared_size);
        else
            one_.emplace(compressed, declared_size, piece_bytes);
    }
    // Whether the decode runs as pool tasks (taken before other work) rather than on threads of
    // its own.
    bool parallel() const { return parallel_.has_value(); }
    bool next() { return one_ ? one_->next() : parallel_->next(); }
    Bytes ready() const { return one_ ? one_->ready() : parallel_->ready(); }
    bool done() const { return one_ ? one_->done() : parallel_->done(); }
    uint8_t* buffer() const { return one_ ? one_->buffer() : parallel_->buffer(); }
    uint64_t capacity() const { return one_ ? one_->capacity() : parallel_->capacity(); }
    RawBuffer take() { return one_ ? one_->take() : parallel_->take(); }

private:
    std::optional<InflateStream> one_;
    std::optional<ParallelInflateStream> parallel_;
};

// try_inflate_parallel, or inflate_raw when it gives up: the same result and errors as
// inflate_raw(8, compressed, declared_size).
Result<RawBuffer> inflate_parallel(Bytes compressed, uint64_t declared_size, size_t ranges = 0,
                                   size_t min_range = PARALLEL_INFLATE_MIN_RANGE);

}  // namespace tavro::turbo::zipmin
