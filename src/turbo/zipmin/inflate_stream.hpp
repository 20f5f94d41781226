#pragma once
// A Deflate payload decoded front to back in pieces, so a reader can work on the beginning of a
// large part while the rest is still being decoded.
//
// libdeflate decodes a whole payload in one call. Here a light walker, on a thread of its own,
// reads only the block headers and Huffman symbols (no output) to learn where each block starts
// and ends and how many bytes it produces. The calling thread then decodes a run of whole blocks
// at a time with libdeflate, straight into its place in one output buffer: it hands libdeflate a
// small stream made of a stored block holding the 32 KiB of output before the run (the window
// its back-references may reach) followed by the run's blocks shifted to a byte boundary, the
// last one marked final. Stored blocks of the payload are copied as they stand.
//
// The stream fails (and a caller falls back to zipmin::inflate_raw, whose result is the
// reference) on a payload that is not valid Deflate, produces more than the declared size or
// that libdeflate decodes to another length than the walker counted. Every input is untrusted:
// the walker reads bits only inside the payload and stops at its end; sizes are 64-bit and
// checked.
//
//     InflateStream s(payload, declared_size);
//     while (s.next()) use(s.ready());      // ready() grows; its bytes never change again
//     if (s.failed()) ... inflate_raw ...   // else s.take() is the whole output
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/zipmin/zipmin.hpp"

namespace tavro::turbo::zipmin {

// One block of a raw Deflate payload: where its header and its end lie (bit offsets from the
// first byte's least significant bit) and how many bytes it inflates to.
struct DeflateBlock {
    uint64_t start_bit = 0;  // the block's three-bit header
    uint64_t end_bit = 0;    // just after its end-of-block code (or its stored bytes)
    uint64_t out_size = 0;
    uint64_t stored_at = UINT64_MAX;  // byte offset of a stored block's bytes; UINT64_MAX for a coded one
    bool final = false;
};

// The blocks of a raw Deflate payload, one after another, read without producing output: block
// headers, the Huffman codes of each block rebuilt and every symbol decoded to the end-of-block
// code. Reads only inside the payload; nothing once the data is malformed, the payload ends
// before a block does, or the final block was given.
class DeflateBlocks {
public:
    explicit DeflateBlocks(Bytes payload);
    ~DeflateBlocks();
    DeflateBlocks(const DeflateBlocks&) = delete;
    DeflateBlocks& operator=(const DeflateBlocks&) = delete;

    std::optional<DeflateBlock> next();

private:
    struct State;
    std::unique_ptr<State> state_;
};

class InflateStream {
public:
    // About this many output bytes per piece (a run of whole blocks; a single larger block is one
    // piece of its own size).
    static constexpr size_t DEFAULT_PIECE = size_t{2} << 20;

    // Starts walking `compressed` (a raw Deflate payload, borrowed: it must outlive the stream)
    // on a thread of its own. The output buffer holds `declared_size` bytes, capped at the most
    // the payload can expand to; a declared size of 0 fails at once.
    InflateStream(Bytes compressed, uint64_t declared_size, size_t piece_bytes = DEFAULT_PIECE);
    // Stops the walker and waits for it.
    ~InflateStream();
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    // Decodes the next piece on the calling thread (waiting for the walker when it is behind).
    // False once the whole payload is decoded or the stream failed.
    bool next();
    // The output decoded so far that never changes again (a piece's last 32 KiB become final
    // with the next piece, or when the stream is done). Valid while the stream lives.
    Bytes ready() const { return Bytes(out_.get(), ready_); }
    bool done() const { return done_; }
    bool failed() const { return failed_; }
    // The output buffer (null when the stream failed at once): the same address in take()'s
    // buffer. For release_pages on stretches of ready() a reader is done with.
    uint8_t* buffer() const { return out_.get(); }
    // After done(): the whole output, leaving the stream empty.
    RawBuffer take();

private:
    using Block = DeflateBlock;
    void walk();
    bool fail();

    Bytes in_;
    size_t piece_;
    std::unique_ptr<uint8_t[]> out_;
    uint64_t capacity_ = 0;
    uint64_t written_ = 0;  // output bytes decoded
    size_t ready_ = 0;
    bool done_ = false;
    bool failed_ = false;
    size_t taken_blocks_ = 0;  // blocks of blocks_ already decoded
    std::vector<uint8_t> scratch_;  // the synthetic stream of a run
    void* decompressor_ = nullptr;

    // Shared with the walker thread.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Block> blocks_;
    bool walk_ended_ = false;  // the walker found the final block or an error
    bool walk_ok_ = false;
    bool stop_ = false;
    std::thread walker_;
};

// The whole output of a Deflate payload decoded by InflateStream, or, when the stream fails,
// by inflate_raw (same result and errors as inflate_raw).
Result<RawBuffer> inflate_streamed(Bytes compressed, uint64_t declared_size,
                                   size_t piece_bytes = InflateStream::DEFAULT_PIECE);

}  // namespace tavro::turbo::zipmin
