#include "turbo/write/zip/deflate_walk.hpp"

#include "turbo/zipmin/inflate_stream.hpp"

namespace tavro::turbo::write::zip {

std::optional<FinalBlock> find_final_block(Bytes stream) {
    zipmin::DeflateBlocks blocks(stream);
    while (const auto block = blocks.next())
        if (block->final) return FinalBlock{block->start_bit, block->end_bit};
    return std::nullopt;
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
