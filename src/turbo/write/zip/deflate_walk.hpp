#pragma once
// Joining independently compressed raw Deflate streams into one stream, so that a large entry can
// be compressed in fixed-size pieces on several threads and still be a single ZIP entry.
//
// A piece compressed on its own ends with a final block (BFINAL set), padded to a byte. To let
// another piece follow, the piece is cut just after its last block's end-of-block code, that
// block's BFINAL bit is cleared, and an empty stored block follows (three zero header bits, zero
// padding to the byte, then 00 00 FF FF), which brings the stream back to a byte boundary. The next
// piece's first block then starts on that boundary; back-references never cross a piece, since
// each piece was compressed without knowledge of the one before it.
//
// The compressor does not say where its last block starts or where it ends, so the stream is
// walked with the package reader's block walker (zipmin::DeflateBlocks), which produces no output,
// reads only inside the given bytes and stops on anything malformed.
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"

namespace tavro::turbo::write::zip {

// Bit offsets (from the first byte's least significant bit) of the final block's three-bit header
// and of the first bit after that block: after its end-of-block code, or after the data of a
// stored block.
struct FinalBlock {
    uint64_t header_bit = 0;
    uint64_t end_bit = 0;
};

// Walks a raw Deflate stream from its first block to the first block that has BFINAL set.
// Nothing when the stream is malformed or ends before a final block is complete.
std::optional<FinalBlock> find_final_block(Bytes stream);

// Appends `stream` to `out` with its final block made non-final and the empty stored block after
// it, so that `out` ends on a byte boundary ready for the next stream. False (and `out` unchanged)
// when the stream cannot be walked.
bool append_non_final(std::string& out, Bytes stream);

}  // namespace tavro::turbo::write::zip
