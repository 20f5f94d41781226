#pragma once
// One raw Deflate payload inflated from several points at once on the worker pool.
//
// A Deflate stream has no index: a block may start at any bit, and its back-references reach
// up to 32 KiB into output produced before it. So the payload is cut into ranges and, in
// parallel:
//  1. in each range (but the first) the first bit is searched where a dynamic-code block header
//     reads as a complete code and its block and the next decode to their end: a likely block
//     start;
//  2. from each start the blocks are decoded without the output before them: a back-reference
//     reaching before the start gives a marker naming the window byte it copies. Each such run
//     goes on until a block ends exactly on a later start (which proves that start real) or at
//     the final block, keeping its block list, its size and its last 32 KiB as symbols;
//  3. walking the proven chain from the payload's first bit, one at a time, each piece's last
//     32 KiB (the next piece's window) is resolved from its own window: 32 KiB per piece;
//  4. every piece is decoded for real by libdeflate, handed its window, into its place in the
//     output (its first 32 KiB through a buffer of its own, as libdeflate also rewrites the window
//     before them). Each piece's output ends with exactly the window the next one was given,
//     which is checked: the result is libdeflate's own from the first bit on.
// Whatever does not fit (no start found, a start not proven, more output than the declared
// size, a marker reaching before the payload, libdeflate refusing a piece) gives up, and
// inflate_parallel falls back to inflate_raw, whose result and errors are the reference.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.hpp"
#include "turbo/zipmin/zipmin.hpp"

namespace tavro::turbo::zipmin {

struct ParallelInflated {
    RawBuffer out;
    size_t pieces = 0;    // pieces decoded side by side (1: the payload had a single one)
    size_t restarts = 0;  // runs decoded again because their range's search found a false start first
};

// Wall seconds (for the benchmark): until the chain reached the final block, and in all.
struct ParallelInflateTimes {
    double chain = 0, total = 0;
};

// About this many compressed bytes per searched range by default: below it the search and the
// extra pass cost more than they save.
inline constexpr size_t PARALLEL_INFLATE_MIN_RANGE = size_t{256} << 10;

// The whole output of `compressed` (a raw Deflate payload) decoded in pieces on the pool, or
// nullopt when the payload does not lend itself to it or is not valid (see above). `ranges`
// is the number of ranges to search (0: four per pool thread, fewer for a small payload);
// `min_range` the fewest compressed bytes per range.
std::optional<ParallelInflated> try_inflate_parallel(Bytes compressed, uint64_t declared_size, size_t ranges = 0,
                                                     size_t min_range = PARALLEL_INFLATE_MIN_RANGE,
                                                     ParallelInflateTimes* times = nullptr);

// try_inflate_parallel, or inflate_raw when it gives up: the same result and errors as
// inflate_raw(8, compressed, declared_size).
Result<RawBuffer> inflate_parallel(Bytes compressed, uint64_t declared_size, size_t ranges = 0,
                                   size_t min_range = PARALLEL_INFLATE_MIN_RANGE);

}  // namespace tavro::turbo::zipmin
