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
// Fresh pages cost the thread that first writes them the kernel's zeroing (a sixth of a large
// part's decode time): a third thread has the kernel fill the pages in (without writing to them)
// a little ahead of the decode, up to the output the walker has vouched for.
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
#include <algorithm>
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

// A run of blocks as Deflate coded it: its literal bytes in order, and one word per
// back-reference giving its distance, its length and the literals before it (a word with
// NO_MATCH stands for literals alone). Decoding the Huffman codes is most of an inflate's work
// and needs nothing before the run; writing the output from the words (a replay: copies only)
// needs the 32 KiB of output before it. So runs found in the middle of a payload can be decoded
// side by side, then replayed one after another. What is kept is bounded by the input: every
// literal costs a bit or more and every back-reference two, so at most 24 bytes per compressed
// byte.
class DeflateTokens {
public:
    static constexpr size_t WINDOW = 32768;  // the farthest a back-reference reaches
    static constexpr uint32_t NO_MATCH = 1u << 31;
    static constexpr uint32_t MAX_LITERALS = 255;  // literals one word counts
    // `expect_words`: the back-references expected (room is made as they come in any case).
    explicit DeflateTokens(size_t expect_words = 0);
    // Ends the run: the literals after its last back-reference get a word of their own.
    void finish();
    // Writes the run's `size` bytes of output to out[at, at + size), out[0, at) holding the output
    // before it; nothing else is written. False, with those bytes in any state, when the run does
    // not come to `size` bytes or reaches back before `out`.
    bool replay(uint8_t* out, uint64_t at, uint64_t size) const;
    // Memory held.
    size_t bytes() const { return word_room_ * sizeof(uint32_t) + literal_room_; }

private:
    friend class DeflateBlocks;
    friend struct TokenWriter;
    void more_room(size_t words, size_t literals);

    std::unique_ptr<uint32_t[]> words_;
    std::unique_ptr<uint8_t[]> literals_;
    size_t word_count_ = 0, word_room_ = 0;
    size_t literal_count_ = 0, literal_room_ = 0;  // room beyond it: LITERAL_SLACK bytes more
    uint32_t pending_ = 0;  // literals since the last word
};

// The blocks of a raw Deflate payload, one after another, read without producing output: block
// headers, the Huffman codes of each block rebuilt and every symbol decoded to the end-of-block
// code. Reads only inside the payload; nothing once the data is malformed, the payload ends
// before a block does, or the final block was given.
class DeflateBlocks {
public:
    // From the payload's first bit, or from `start_bit` (a block header found elsewhere; bit
    // offsets stay those of the whole payload). With `complete_codes`, a dynamic block whose
    // literal/length or distance code is incomplete counts as malformed: valid Deflate allows
    // them, but encoders do not write them, so a search for block starts uses it to tell random
    // bits from a header.
    explicit DeflateBlocks(Bytes payload, uint64_t start_bit = 0, bool complete_codes = false);
    ~DeflateBlocks();
    DeflateBlocks(const DeflateBlocks&) = delete;
    DeflateBlocks& operator=(const DeflateBlocks&) = delete;

    std::optional<DeflateBlock> next();
    // The same, adding the block's literals and back-references to `tokens`.
    std::optional<DeflateBlock> next(DeflateTokens& tokens);

private:
    std::optional<DeflateBlock> read(DeflateTokens* tokens);
    struct State;
    std::unique_ptr<State> state_;
};

// Whether a dynamic-code block header at `bit` of `payload` reads whole with complete codes (see
// DeflateBlocks), without decoding its symbols.
bool complete_dynamic_header(Bytes payload, uint64_t bit);

// Decodes `run` (consecutive blocks of `payload`: coded ones, or a single stored one) into
// `dst`, given `window`, the output just before the run (up to 32 KiB; libdeflate is handed a
// stored block holding it, so it also writes those bytes again at dst - window.size(), which
// must be ours). `out_size` is what the run must produce. False when libdeflate refuses the run
// or produces another size. `scratch` is reused between calls.
bool inflate_run(void* decompressor, Bytes payload, const DeflateBlock* run, size_t run_blocks, uint64_t out_size,
                 Bytes window, uint8_t* dst, std::vector<uint8_t>& scratch);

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
    // The most output the stream takes: the declared size, capped at what the payload can expand to.
    uint64_t capacity() const { return capacity_; }
    // After done(): the whole output, leaving the stream empty.
    RawBuffer take();

private:
    using Block = DeflateBlock;
    void walk();
    void populate();
    void stop_populating();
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
    uint64_t walked_out_ = 0;   // output of the blocks the walker has handed over
    uint64_t decoded_out_ = 0;  // output decoded so far (written_, as the decoding thread last said)
    bool populated_enough_ = false;  // the populater stops: the stream is done, failed or taken
    std::thread walker_;
    std::thread populater_;
};

// The whole output of a Deflate payload decoded by InflateStream, or, when the stream fails,
// by inflate_raw (same result and errors as inflate_raw).
Result<RawBuffer> inflate_streamed(Bytes compressed, uint64_t declared_size,
                                   size_t piece_bytes = InflateStream::DEFAULT_PIECE);

}  // namespace tavro::turbo::zipmin
