#pragma once
// Value containers of the sheet scan: a column that changes its kind as values of other kinds
// arrive, and a string dictionary that stores every distinct string once so that string cells
// cost one 32-bit code each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "text/hash.hpp"

namespace tavro::turbo::scan {

// The code that marks a null in a string column; never handed out by Dict::intern.
inline constexpr uint32_t NULL_CODE = 0xFFFFFFFFu;

// The keys of the dictionary's table are already well-mixed seeded hashes: used as they are.
struct IdentityHash {
    using is_avalanching = void;
    size_t operator()(uint64_t h) const noexcept { return static_cast<size_t>(h); }
};

// The process-wide seeded string hash (a crafted file cannot make the dictionaries degrade by
// colliding on purpose; codes never depend on it). One seed for the whole process, so a hash
// computed by one dictionary is valid in every other one: the merge reuses the regions' hashes
// instead of hashing every string again.
using SeededHash = text::SeededHash;

struct Dict {
    // String hash -> code of the first string with that hash. Keyed by the stored hash rather
    // than by a copy of the string: each string's bytes live once (in `bytes`), and growing the
    // table or merging dictionaries never hashes a string again. Equality is always checked on
    // the bytes; strings whose hashes collide go to `collisions`.
    boost::unordered_flat_map<uint64_t, uint32_t, IdentityHash> map;
    boost::unordered_flat_map<uint64_t, std::vector<uint32_t>, IdentityHash> collisions;
    std::vector<uint64_t> hashes;  // hash of string i
    size_t indexed = 0;            // strings [0, indexed) are in `map` / `collisions`
    // String i is bytes[offsets[i], offsets[i + 1]). 64-bit so that a huge dictionary never
    // wraps; the Arrow conversion refuses what its 32-bit offsets cannot hold.
    std::vector<uint64_t> offsets{0};
    std::string bytes;

    // The code of `s`, a new one (0, 1, 2, ... in insertion order) when it is not there yet.
    uint32_t intern(std::string_view s) { return intern_hashed(s, SeededHash{}(s)); }
    // intern with the string's SeededHash already known (from another dictionary).
    uint32_t intern_hashed(std::string_view s, uint64_t hash);
    // Room for n strings in total without growing the hash table again.
    void reserve(size_t n);
    // Appends a string known to be new (with its hash) without touching the hash table, and
    // leaves the table to be rebuilt by the next intern: for building a dictionary whose
    // uniqueness was established elsewhere (the merge of the regions' dictionaries).
    uint32_t append_unindexed(std::string_view s, uint64_t hash);
    size_t size() const noexcept { return offsets.size() - 1; }
    // The raw bytes of a code; empty for a code that names no string.
    std::string_view get(uint32_t code) const noexcept;
    // Every string in code order, invalid UTF-8 replaced by U+FFFD.
    std::vector<std::string> strings() const;

private:
    void index_rest();
};

struct MixedValue {
    enum class Kind : uint8_t { Null, Number, Str };
    Kind kind = Kind::Null;
    uint32_t code = 0;  // Str
    double number = 0;  // Number

    static MixedValue null() noexcept { return {}; }
    static MixedValue num(double v) noexcept { return {Kind::Number, 0, v}; }
    static MixedValue str(uint32_t c) noexcept { return {Kind::Str, c, 0}; }
    bool operator==(const MixedValue&) const = default;
};

struct Column {
    struct Empty {};
    struct Numeric {
        std::vector<double> values;
        std::vector<uint64_t> validity;  // bit i of word i / 64, LSB first; 1 = present
        size_t bits = 0;                 // == values.size()
        bool valid(size_t i) const noexcept { return i < bits && (validity[i >> 6] >> (i & 63) & 1u); }
    };
    struct Str {
        std::vector<uint32_t> codes;  // NULL_CODE marks a null
    };
    struct Mixed {
        std::vector<MixedValue> values;
    };
    enum class Kind : uint8_t { Empty = 0, Numeric = 1, Str = 2, Mixed = 3 };

    std::variant<Empty, Numeric, Str, Mixed> data;

    static Column of_kind(Kind k);
    Kind kind() const noexcept { return static_cast<Kind>(data.index()); }
    size_t len() const noexcept;

    // Appends nulls until the column holds n entries. An Empty column never holds nulls.
    void pad_to(size_t n);
    // Each value lands on its own row: below the current length it replaces what is there,
    // otherwise the column is padded up to the row first. A null never erases a value that is
    // already there (a later valueless duplicate cell leaves the earlier value), and an Empty
    // column stays Empty.
    void push_null(size_t row);
    void push_num(size_t row, double v);
    void push_str(size_t row, uint32_t code);

    // Joins of kinds as the pushes give them: number + string = Mixed, Empty is neutral.
    static Kind join(Kind a, Kind b) noexcept;

private:
    void to_mixed();
};

}  // namespace tavro::turbo::scan
