#pragma once
// The workbook's shared-strings table. Cells of type "s" hold an index into it; it is parsed once
// per load and then shared read-only (by reference count) by the parallel sheet scan and the
// package index, so all strings live in one byte buffer plus one offsets list: two geometrically
// growing allocations for the whole table instead of one per string.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::turbo::structural {

struct StringArena {
    // offsets[0] is 0 and offsets[i + 1] is the length of `bytes` after string i was appended, so
    // string i is bytes[offsets[i], offsets[i + 1]) and there is one offset more than strings.
    std::vector<uint64_t> offsets{0};
    // The UTF-8 texts of all strings back to back, without separators. Always valid UTF-8.
    std::string bytes;

    size_t count() const { return offsets.size() - 1; }

    // String i, or absent when i is not below count(); each reader decides what a bad index means.
    std::optional<std::string_view> get(uint64_t i) const {
        if (i >= count()) return std::nullopt;
        return std::string_view(bytes).substr(offsets[i], offsets[i + 1] - offsets[i]);
    }
};

// The decompressed shared-strings part as a table. Never fails: malformed input shortens or
// empties strings (a missing </t> or </si> runs to the end of its region), input without strings
// gives an empty table. A string is the concatenation of the `t` elements of its `si` (plain text
// and rich-text runs) without the phonetic readings (`rPh`). The count attributes are not read
// and nothing is pre-sized from them.
StringArena parse_shared_strings(std::span<const uint8_t> part);

// The same table read while its part is still being decoded: pieces of the decoded front are
// parsed on the pool as it grows, so the table is ready soon after the part is.
//     SharedStringsFeed f;
//     while (decoding) f.feed(front);   // the same address every time, only growing
//     StringArena t = f.finish(whole);  // what parse_shared_strings(whole) gives
class SharedStringsFeed {
public:
    SharedStringsFeed();
    // Waits for the pieces' tasks, which read the fed bytes.
    ~SharedStringsFeed();
    SharedStringsFeed(const SharedStringsFeed&) = delete;
    SharedStringsFeed& operator=(const SharedStringsFeed&) = delete;

    void feed(std::span<const uint8_t> ready);
    // `part`: the whole decoded part, starting at the fed front's address.
    StringArena finish(std::span<const uint8_t> part);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace tavro::turbo::structural
