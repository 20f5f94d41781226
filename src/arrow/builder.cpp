/*
 * Collects values, null bits and text in growable aligned memory and turns them into immutable
 * Arrow arrays. The appending builders push each value into a BufferBuilder and record it in a
 * ValidityBuilder, which has no bitmap until the first null arrives. The scatter builders size
 * their memory up front, write by index and work out the null count from the bitmap at the end.
 * Finishing moves the buffers into a fresh ArrayData; where a ValidityBuilder is used, its length
 * and null count must be read before its finish(), which resets both.
 */
#include "arrow/builder.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pool/pool.hpp"
#include "text/utf.hpp"

namespace tavro::arrow {
namespace {

// Allocation and release must both use this value, since aligned operator delete has to receive
// the alignment given to operator new. It is also the unit that capacities and padding are rounded
// to.
constexpr std::size_t ALIGN = 64;

// Rounds up to a multiple of ALIGN: 0 stays 0, 1 and 64 give 64, 65 gives 128. The guard rejects
// sizes for which adding ALIGN - 1 would wrap to a small number.
std::size_t round_up(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() - (ALIGN - 1)) throw std::bad_alloc();
    return (n + ALIGN - 1) / ALIGN * ALIGN;
}

// Throws std::bad_alloc on failure, so callers need no null check. The bytes come back
// uninitialised.
uint8_t* aligned_alloc_bytes(std::size_t n) {
    return static_cast<uint8_t*>(::operator new(n, std::align_val_t{ALIGN}));
}

void aligned_free(uint8_t* p) noexcept {
    if (p != nullptr) ::operator delete(p, std::align_val_t{ALIGN});
}

// Converts an element count to bytes. Dividing the maximum by width tests for overflow before the
// multiplication, so width must not be 0. A width of 1 makes this just a checked conversion from
// int64_t.
std::size_t checked_size(int64_t n, std::size_t width) {
    if (n < 0) throw std::logic_error("negative array length");
    const auto u = static_cast<uint64_t>(n);
    if (u > std::numeric_limits<std::size_t>::max() / width) throw std::bad_alloc();
    return static_cast<std::size_t>(u) * width;
}

std::shared_ptr<ArrayData> new_data(DataType type) {
    return std::make_shared<ArrayData>(std::move(type));
}

}  // namespace

// The buffer owns the block it got from BufferBuilder::finish(), so the block must have come from
// aligned_alloc_bytes.
Buffer::~Buffer() { aligned_free(data_); }

// ---- BufferBuilder ----

BufferBuilder::BufferBuilder(BufferBuilder&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}

// Frees the block held so far before taking over the other's. Without the self-check, a self-move
// would free the block and then keep the dangling pointer.
BufferBuilder& BufferBuilder::operator=(BufferBuilder&& o) noexcept {
    if (this != &o) {
        aligned_free(data_);
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        capacity_ = std::exchange(o.capacity_, 0);
    }
    return *this;
}

BufferBuilder::~BufferBuilder() { aligned_free(data_); }

// `additional` counts from size_, not from zero. With 60 bytes used of 64, reserve(10) needs 70
// and gets 128. Growth moves the block, so pointers taken earlier from data() or extend() become
// stale. The new block is allocated before the old one is released, so a failed allocation leaves
// the contents intact.
void BufferBuilder::reserve(std::size_t additional) {
    // size_ never exceeds capacity_, so this subtraction cannot wrap, whereas size_ + additional
    // could. A request for 0 bytes on a fresh builder returns here with data_ still null.
    if (additional <= capacity_ - size_) return;
    if (additional > std::numeric_limits<std::size_t>::max() - size_) throw std::bad_alloc();
    const std::size_t need = size_ + additional;
    // Doubling keeps appends amortised constant; the cap avoids overflow near the top.
    std::size_t cap = capacity_ < std::numeric_limits<std::size_t>::max() / 2 ? capacity_ * 2 : need;
    cap = round_up(std::max({cap, need, ALIGN}));
    uint8_t* p = aligned_alloc_bytes(cap);
    if (size_ != 0) std::memcpy(p, data_, size_);
    aligned_free(data_);
    data_ = p;
    capacity_ = cap;
}

void BufferBuilder::append_zeros(std::size_t n) {
    reserve(n);
    if (n != 0) std::memset(data_ + size_, 0, n);
    size_ += n;
}

// The Buffer gets the true size, not the padded one. Ownership is given up only after make_shared
// has returned, so the builder still holds the block if that allocation throws.
BufferPtr BufferBuilder::finish() {
    if (data_ == nullptr) reserve(1);  // never hand out a null pointer, even for no bytes
    const std::size_t padded = round_up(size_);
    // With 70 bytes used, bytes 70 to 127 are zeroed, so the padding holds no leftover memory
    // contents.
    if (padded > size_) std::memset(data_ + size_, 0, std::min(padded, capacity_) - size_);
    auto buf = std::make_shared<const Buffer>(data_, size_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    return buf;
}

// ---- ValidityBuilder ----

void ValidityBuilder::reserve(int64_t n) {
    // Before the first null this is only remembered, and materialize() uses it to size the bitmap.
    reserved_ = n;
    // n / 8 + 1 is always enough for n bits: 8 gives 2 bytes, 9 gives 2, and 0 gives 1.
    if (materialized_) bits_.reserve(checked_size(n, 1) / 8 + 1);
}

// Runs from append_null() before length_ moves, so length_ counts only valid slots here. The + 1
// leaves room for the null about to be added.
void ValidityBuilder::materialize() {
    materialized_ = true;
    bits_.reserve(checked_size(std::max(reserved_, length_ + 1), 1) / 8 + 1);
    // Every slot so far was valid.
    bits_.append_zeros(static_cast<std::size_t>((length_ + 7) / 8));
    // Fills whole bytes at once, then the remaining bits singly. For length_ 11, byte 0 becomes
    // 0xFF and bits 0 to 2 of byte 1 are set, giving 0x07. Bits beyond length_ must stay 0,
    // because append_null() adds nulls without writing to a byte that is already there.
    for (int64_t i = 0; i < length_ / 8; ++i) bits_.data()[i] = 0xFF;
    for (int64_t i = length_ / 8 * 8; i < length_; ++i) bits_.data()[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
}

// Without a bitmap only the counter moves, which makes long runs of valid values cheap.
void ValidityBuilder::append_valid(int64_t n) {
    if (n < 0) throw std::logic_error("negative count");
    if (materialized_) {
        const int64_t end = length_ + n;
        // bits_ holds ceil(length_ / 8) bytes, so the difference is the number of new bytes. Going
        // from 6 slots to 11 adds 2 - 1 = 1 byte.
        bits_.append_zeros(static_cast<std::size_t>((end + 7) / 8) - bits_.size());
        for (int64_t i = length_; i < end; ++i) bits_.data()[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    length_ += n;
}

void ValidityBuilder::append_null(int64_t n) {
    if (n < 0) throw std::logic_error("negative count");
    // Returning before materialize() keeps a call with no nulls from creating a bitmap.
    if (n == 0) return;
    if (!materialized_) materialize();
    const int64_t end = length_ + n;
    bits_.append_zeros(static_cast<std::size_t>((end + 7) / 8) - bits_.size());  // new bits are 0: null
    length_ = end;
    null_count_ += n;
}

BufferPtr ValidityBuilder::finish() {
    BufferPtr out = materialized_ ? bits_.finish() : nullptr;
    bits_ = BufferBuilder();
    length_ = null_count_ = reserved_ = 0;
    materialized_ = false;
    return out;
}

// ---- Null ----

Array make_null_array(int64_t length) {
    if (length < 0) throw std::logic_error("negative array length");
    auto d = new_data(TypeId::Null);
    d->length = length;
    d->null_count = length;
    return ArrayAccess::wrap(std::move(d));
}

// ---- Boolean ----

void BooleanBuilder::reserve(int64_t n) {
    bits_.reserve(checked_size(n, 1) / 8 + 1);
    validity_.reserve(n);
}

// A zeroed byte is added at every eighth value, so false needs no write. The tenth value, at
// length_ 9, is bit 1 of byte 1.
void BooleanBuilder::append(bool v) {
    if (length_ % 8 == 0) bits_.append_zeros(1);
    if (v) bits_.data()[length_ / 8] |= static_cast<uint8_t>(1u << (length_ % 8));
    ++length_;
    validity_.append_valid();
}

// Value bits under nulls stay 0. Growing from 3 slots to 5 adds no byte, since both fit in the
// first one.
void BooleanBuilder::append_null(int64_t n) {
    if (n < 0) throw std::logic_error("negative count");
    const int64_t end = length_ + n;
    bits_.append_zeros(static_cast<std::size_t>((end + 7) / 8) - bits_.size());
    length_ = end;
    validity_.append_null(n);
}

Array BooleanBuilder::finish() {
    auto d = new_data(TypeId::Boolean);
    d->length = length_;
    d->null_count = validity_.null_count();
    d->validity = validity_.finish();
    d->values = bits_.finish();
    // The other two members were reset by their own finish(); this counter is separate and would
    // otherwise put the next array's bits at the wrong positions.
    length_ = 0;
    return ArrayAccess::wrap(std::move(d));
}

// ---- fixed width ----

template <TypeId Id, class C>
Array FixedWidthBuilder<Id, C>::finish() {
    auto d = new_data(Id);
    // Null slots also occupy a value, so the validity length matches the number of elements in
    // values_.
    d->length = validity_.length();
    d->null_count = validity_.null_count();
    d->validity = validity_.finish();
    d->values = values_.finish();
    return ArrayAccess::wrap(std::move(d));
}

// finish() is defined only in this source file, so each type pair in use needs an instantiation
// here. Adding a builder type to the header without one fails at link time.
template class FixedWidthBuilder<TypeId::Int64, int64_t>;
template class FixedWidthBuilder<TypeId::Float64, double>;
template class FixedWidthBuilder<TypeId::UInt32, uint32_t>;
template class FixedWidthBuilder<TypeId::Date32, int32_t>;
template class FixedWidthBuilder<TypeId::TimestampMs, int64_t>;
template class FixedWidthBuilder<TypeId::DurationMs, int64_t>;

// ---- scatter ----

ScatterSlots::ScatterSlots(int64_t length, std::size_t width) : length_(length), width_(width) {
    // Zeroed bitmap bits mean null, so every slot starts out null with value 0.
    values_.append_zeros(checked_size(length, width));
    // When length is a multiple of 8 this leaves a spare byte, 3 bytes for 16 slots, which
    // finish_into() cuts off.
    bits_.append_zeros(checked_size(length, 1) / 8 + 1);
}

ScatterSlots::ScatterSlots(int64_t length, std::size_t width, Uncleared) : length_(length), width_(width) {
    // extend() leaves both buffers uninitialised. finish_into() counts every bitmap byte, spare
    // one included, so clear() must cover the whole range first, even as clear(0, 0) for length 0.
    values_.extend(checked_size(length, width));
    bits_.extend(checked_size(length, 1) / 8 + 1);
}

// Stretches that meet on multiples of 8 never share a bitmap byte, which lets different threads
// clear and fill neighbouring ones. Clearing also wipes values already set, so it must come before
// set() in the same stretch.
void ScatterSlots::clear(int64_t from, int64_t to) {
    if (from < 0 || from > to || to > length_ || from % 8 != 0 || (to % 8 != 0 && to != length_))
        throw std::logic_error("scatter stretch not on whole bitmap bytes");
    std::memset(values_.data() + static_cast<std::size_t>(from) * width_, 0,
                static_cast<std::size_t>(to - from) * width_);
    // The last stretch takes the bitmap's last byte, partial or spare, too.
    const auto bits_end = to == length_ ? bits_.size() : static_cast<std::size_t>(to / 8);
    // For 20 slots, clear(0, 8) zeroes bitmap byte 0 and clear(8, 20) zeroes bytes 1 and 2.
    std::memset(bits_.data() + from / 8, 0, bits_end - static_cast<std::size_t>(from / 8));
}

// Negative indexes end up here too, because slot() compares as unsigned.
void ScatterSlots::out_of_range(int64_t i) {
    throw std::out_of_range(fmt::format("scatter slot {} outside the array", i));
}

// Nulls are counted from the bitmap rather than during writes, since a slot may be set more than
// once.
void ScatterSlots::finish_into(ArrayData& d) {
    int64_t valid = 0;
    // Counts eight bytes at a time, then the rest: 100 slots have 13 bytes, one word and five
    // single bytes.
    const std::size_t words = bits_.size() / 8, tail = bits_.size() % 8;
    const uint8_t* b = bits_.data();
    for (std::size_t w = 0; w < words; ++w) {
        uint64_t v;
        std::memcpy(&v, b + w * 8, 8);
        valid += std::popcount(v);
    }
    for (std::size_t k = words * 8; k < words * 8 + tail; ++k) valid += std::popcount(b[k]);
    d.length = length_;
    d.null_count = length_ - valid;
    // The bitmap holds exactly ceil(length / 8) bytes, as one built by appends does.
    if (d.null_count != 0) {
        // Copies only the needed bytes, so 16 slots give 2 bytes instead of the 3 held. With no
        // nulls, d.validity is left unset.
        BufferBuilder bits;
        const std::size_t n = static_cast<std::size_t>((length_ + 7) / 8);
        bits.append(b, n);
        d.validity = bits.finish();
    }
    bits_ = BufferBuilder();
    d.values = values_.finish();
    length_ = 0;
}

template <TypeId Id, class C>
Array ScatterBuilder<Id, C>::finish() {
    auto d = new_data(Id);
    slots_.finish_into(*d);
    return ArrayAccess::wrap(std::move(d));
}

template class ScatterBuilder<TypeId::Float64, double>;
template class ScatterBuilder<TypeId::UInt32, uint32_t>;

// nvalues_ is read from values_ after the move, which works because values_ is declared first in
// the class. Reordering those fields would break it.
DictionaryScatterBuilder::DictionaryScatterBuilder(Array values, int64_t length)
    : values_(std::move(values)), nvalues_(values_->length()), slots_(length, sizeof(int32_t)) {
    if (values_->type().id() != TypeId::Utf8) throw std::logic_error("dictionary values must be utf8");
}

// values_ stays empty, so this builder must be completed through finish(Array).
DictionaryScatterBuilder::DictionaryScatterBuilder(int64_t nvalues, int64_t length)
    : nvalues_(nvalues), slots_(length, sizeof(int32_t)) {
    if (nvalues < 0) throw std::logic_error("negative value count");
}

DictionaryScatterBuilder::DictionaryScatterBuilder(int64_t nvalues, int64_t length, ScatterSlots::Uncleared u)
    : nvalues_(nvalues), slots_(length, sizeof(int32_t), u) {
    if (nvalues < 0) throw std::logic_error("negative value count");
}

// The count must match exactly, because set() checked each key against nvalues_ and not against
// the real values.
Array DictionaryScatterBuilder::finish(Array values) {
    if (values.type().id() != TypeId::Utf8) throw std::logic_error("dictionary values must be utf8");
    if (values.length() != nvalues_) throw std::logic_error("dictionary values of another count than the keys'");
    values_.emplace(std::move(values));
    return finish();
}

// set() calls this before touching the slot, so a rejected key leaves the slot as it was.
Result<void> DictionaryScatterBuilder::bad_key(int64_t i, int32_t key) const {
    return std::unexpected(Error{fmt::format("dictionary key {} at index {} is outside a dictionary of {} values",
                                             key, i, nvalues_)});
}

Array DictionaryScatterBuilder::finish() {
    auto d = new_data(TypeId::Dictionary);
    // Checked before finish_into() empties the slots, so the written keys survive this exception.
    if (!values_) throw std::logic_error("dictionary keys finished without their values");
    slots_.finish_into(*d);
    d->dictionary = values_->data();
    return ArrayAccess::wrap(std::move(d));
}

// ---- Utf8 ----

Utf8Builder::Utf8Builder() { offsets_.append_value(int32_t{0}); }

// The leading 0 offset is already stored, so n texts need only n more entries. The texts "ab" and
// "c" give offsets 0, 2, 3.
void Utf8Builder::reserve(int64_t values, int64_t bytes) {
    offsets_.reserve(checked_size(values, sizeof(int32_t)));
    bytes_.reserve(checked_size(bytes, 1));
    validity_.reserve(values);
}

// Both checks come before the first write, so a refused text changes none of the three buffers.
Result<void> Utf8Builder::append(std::string_view s) {
    constexpr std::size_t MAX = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
    const std::size_t used = bytes_.size();
    if (s.size() > MAX - used)
        return std::unexpected(Error{fmt::format(
            "utf8 array text would exceed {} bytes (32-bit offsets): {} bytes held, {} more at index {}", MAX, used,
            s.size(), length())});
    if (!text::is_utf8(s))
        return std::unexpected(Error{fmt::format("invalid UTF-8 in utf8 array value at index {}", length())});
    bytes_.append(s.data(), s.size());
    offsets_.append_value(static_cast<int32_t>(used + s.size()));
    validity_.append_valid();
    return {};
}

Result<void> Utf8Builder::append_packed(std::string_view bytes, std::span<const uint64_t> offsets) {
    // n texts take n + 1 offsets, so fewer than two describe no text.
    if (offsets.size() < 2) return {};
    constexpr std::size_t MAX = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
    // Offsets need not start at 0. With 10, 13, 15 the texts are bytes 0 to 2 and 3 to 4 of
    // `bytes`.
    const uint64_t base = offsets.front(), end = offsets.back();
    if (end < base || end - base > bytes.size())
        throw std::logic_error("packed texts outside their bytes");
    const std::size_t used = bytes_.size();
    const std::string_view all = bytes.substr(0, static_cast<std::size_t>(end - base));
    if (all.size() > MAX - used)
        return std::unexpected(Error{fmt::format(
            "utf8 array text would exceed {} bytes (32-bit offsets): {} bytes held, {} more", MAX, used, all.size())});
    // All bytes well-formed and no text starting on a continuation byte (so none is the tail of
    // a sequence begun by the text before it): then every text is well-formed on its own.
    bool ok = text::is_utf8(all);
    for (std::size_t i = 0; ok && i + 1 < offsets.size(); ++i) {
        if (offsets[i + 1] < offsets[i]) throw std::logic_error("packed text offsets go back");
        const uint64_t at = offsets[i] - base;
        // Catches a character split between two texts: C3 A9 is valid as a whole, but a text
        // starting at A9 is not. The bounds test covers empty texts at the very end, which have no
        // first byte.
        if (at < all.size() && (static_cast<uint8_t>(all[at]) & 0xC0) == 0x80) ok = false;
    }
    if (!ok) return std::unexpected(Error{fmt::format("invalid UTF-8 in utf8 array value after index {}", length())});
    const std::size_t n = offsets.size() - 1;
    bytes_.append(all.data(), all.size());
    uint8_t* out = offsets_.extend(checked_size(static_cast<int64_t>(n), sizeof(int32_t)));
    for (std::size_t i = 0; i < n; ++i) {
        // Moves the source offset to this builder's own text: with 5 bytes held, source offsets
        // 10, 13, 15 add 8 and 10.
        const auto o = static_cast<int32_t>(used + (offsets[i + 1] - base));
        std::memcpy(out + i * sizeof o, &o, sizeof o);
    }
    validity_.append_valid(static_cast<int64_t>(n));
    return {};
}

Result<void> Utf8Builder::append_packed(std::string_view bytes, std::span<const uint64_t> offsets, std::size_t pieces) {
    if (offsets.size() < 2) return {};
    const std::size_t n = offsets.size() - 1;
    // Every piece gets at least one text, as n is at least 1 here.
    pieces = std::clamp<std::size_t>(pieces, 1, n);
    if (pieces == 1) return append_packed(bytes, offsets);
    constexpr std::size_t MAX = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
    const uint64_t base = offsets.front(), end = offsets.back();
    if (end < base || end - base > bytes.size())
        throw std::logic_error("packed texts outside their bytes");
    // Checks the piece boundaries before any thread starts, so the pieces' byte ranges lie inside
    // the total and do not overlap. Ten texts in 4 pieces split at 0, 2, 5, 7 and 10.
    for (std::size_t p = 0; p < pieces; ++p)
        if (offsets[n * (p + 1) / pieces] < offsets[n * p / pieces]) throw std::logic_error("packed text offsets go back");
    const std::size_t used = bytes_.size(), used_offsets = offsets_.size();
    const std::size_t total = static_cast<std::size_t>(end - base);
    if (total > MAX - used)
        return std::unexpected(Error{fmt::format(
            "utf8 array text would exceed {} bytes (32-bit offsets): {} bytes held, {} more", MAX, used, total)});
    // Both buffers reach their final size before the pool runs, because growth during the copy
    // would move memory other pieces are writing to.
    uint8_t* const out_bytes = bytes_.extend(total);
    uint8_t* const out_offsets = offsets_.extend(checked_size(static_cast<int64_t>(n), sizeof(int32_t)));
    // Pieces of whole texts: each is well-formed on its own exactly when the whole run is (a
    // piece starts where a text starts, which the check below keeps off continuation bytes).
    auto piece = [&](std::size_t p) -> char {
        // The end of piece p equals the start of piece p + 1, so the pieces cover each text
        // exactly once.
        const std::size_t a = n * p / pieces, b = n * (p + 1) / pieces;
        for (std::size_t i = a; i < b; ++i)
            if (offsets[i + 1] < offsets[i]) throw std::logic_error("packed text offsets go back");
        const std::size_t from = static_cast<std::size_t>(offsets[a] - base), to = static_cast<std::size_t>(offsets[b] - base);
        const std::string_view run = bytes.substr(from, to - from);
        if (!text::is_utf8(run)) return 0;
        for (std::size_t i = a; i < b; ++i) {
            const std::size_t at = static_cast<std::size_t>(offsets[i] - base);
            if (at < total && (static_cast<uint8_t>(bytes[at]) & 0xC0) == 0x80) return 0;
        }
        if (!run.empty()) std::memcpy(out_bytes + from, run.data(), run.size());
        for (std::size_t i = a; i < b; ++i) {
            // Depends only on the source offset and `used`, so no piece has to wait for the
            // lengths of earlier ones.
            const auto o = static_cast<int32_t>(used + (offsets[i + 1] - base));
            std::memcpy(out_offsets + i * sizeof o, &o, sizeof o);
        }
        return 1;
    };
    std::vector<char> ok;
    try {
        ok = pool::parallel_map(pieces, piece);
    } catch (...) {
        // Drops the space claimed above, which may be only partly written, before passing the
        // exception on.
        bytes_.truncate(used);
        offsets_.truncate(used_offsets);
        throw;
    }
    // One bad piece rejects the whole run, including pieces already copied.
    if (std::find(ok.begin(), ok.end(), char{0}) != ok.end()) {
        bytes_.truncate(used);
        offsets_.truncate(used_offsets);
        return std::unexpected(Error{fmt::format("invalid UTF-8 in utf8 array value after index {}", length())});
    }
    // Recorded only after success, so a rolled-back call leaves length() unchanged and the error
    // above reports the count from before it.
    validity_.append_valid(static_cast<int64_t>(n));
    return {};
}

Result<Utf8Builder::Room> Utf8Builder::append_room(int64_t n, int64_t total) {
    constexpr auto MAX = static_cast<int64_t>(std::numeric_limits<int32_t>::max());
    if (n < 0 || total < 0) throw std::logic_error("negative room");
    // The caller's ends count from the start of `bytes` and are stored directly as offsets, so
    // text already held would make them wrong.
    if (bytes_.size() != 0 || length() != 0) throw std::logic_error("room in a builder already holding texts");
    if (total > MAX)
        return std::unexpected(Error{fmt::format("utf8 array text would exceed {} bytes (32-bit offsets): {} bytes", MAX, total)});
    // The leading 0 is in place, so ends[k] is offset k + 1: texts of 2, 0 and 4 bytes need ends
    // 2, 2, 6. Later growth of the builder would invalidate both pointers. `bytes` can be null
    // when total is 0.
    Room room{reinterpret_cast<char*>(bytes_.extend(static_cast<std::size_t>(total))),
              reinterpret_cast<int32_t*>(offsets_.extend(checked_size(n, sizeof(int32_t))))};
    validity_.append_valid(n);
    return room;
}

// A null is an empty text that repeats the current end: with 5 bytes held, two nulls add offsets 5
// and 5. A negative n throws in checked_size() before anything is written.
void Utf8Builder::append_null(int64_t n) {
    const auto end = static_cast<int32_t>(bytes_.size());
    offsets_.reserve(checked_size(n, sizeof(int32_t)));
    for (int64_t i = 0; i < n; ++i) offsets_.append_value(end);
    validity_.append_null(n);
}

Array Utf8Builder::finish() {
    auto d = new_data(TypeId::Utf8);
    d->length = validity_.length();
    d->null_count = validity_.null_count();
    d->validity = validity_.finish();
    d->values = offsets_.finish();
    d->bytes = bytes_.finish();
    // Restores the leading 0 that the constructor put in, as finish() has just emptied offsets_.
    offsets_.append_value(int32_t{0});
    return ArrayAccess::wrap(std::move(d));
}

// ---- Dictionary ----

DictionaryBuilder::DictionaryBuilder(Array values) : values_(std::move(values)) {
    if (values_.type().id() != TypeId::Utf8) throw std::logic_error("dictionary values must be utf8");
}

void DictionaryBuilder::reserve(int64_t n) {
    keys_.reserve(checked_size(n, sizeof(int32_t)));
    validity_.reserve(n);
}

Result<void> DictionaryBuilder::append(int32_t key) {
    // An empty dictionary refuses every key, so such an array can hold only nulls.
    if (key < 0 || key >= values_.length())
        return std::unexpected(Error{fmt::format("dictionary key {} at index {} is outside a dictionary of {} values",
                                                 key, length(), values_.length())});
    keys_.append_value(key);
    validity_.append_valid();
    return {};
}

// A null slot stores key 0, which names no value when the dictionary is empty, so only the
// validity bit tells it from a real key 0.
void DictionaryBuilder::append_null(int64_t n) {
    keys_.append_zeros(checked_size(n, sizeof(int32_t)));
    validity_.append_null(n);
}

Array DictionaryBuilder::finish() {
    auto d = new_data(TypeId::Dictionary);
    d->length = validity_.length();
    d->null_count = validity_.null_count();
    d->validity = validity_.finish();
    d->values = keys_.finish();
    // Unlike the keys and validity, values_ is not reset, so later appends are checked against the
    // same dictionary.
    d->dictionary = values_.data();
    return ArrayAccess::wrap(std::move(d));
}

}  // namespace tavro::arrow
