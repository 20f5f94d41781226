#pragma once
// Builders: init -> append -> finish. A builder owns its growing buffers; finish() hands them
// to a new immutable Array without copying and leaves the builder empty and reusable. Only
// appends that can violate the layout return a Result (Utf8 text past the reach of 32-bit
// offsets or not valid UTF-8, dictionary keys outside the dictionary); a failed append leaves
// the builder as it was.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "arrow/array.hpp"

namespace tavro::arrow {

// Growable 64-byte aligned bytes; finish() moves them into an immutable Buffer, zeroing the
// padding up to the next 64-byte boundary.
class BufferBuilder {
public:
    BufferBuilder() = default;
    BufferBuilder(BufferBuilder&& o) noexcept;
    BufferBuilder& operator=(BufferBuilder&& o) noexcept;
    ~BufferBuilder();

    void reserve(std::size_t additional);
    void append(const void* p, std::size_t n) {
        reserve(n);
        if (n != 0) std::memcpy(data_ + size_, p, n);
        size_ += n;
    }
    template <class T>
    void append_value(const T& v) {
        append(&v, sizeof v);
    }
    void append_zeros(std::size_t n);
    // Grows by n bytes that the caller must write before finish(); returns where they start.
    uint8_t* extend(std::size_t n) {
        reserve(n);
        uint8_t* p = data_ + size_;
        size_ += n;
        return p;
    }
    uint8_t* data() noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    // Drops the bytes from n on (n at most size()).
    void truncate(std::size_t n) noexcept { size_ = std::min(size_, n); }
    BufferPtr finish();

private:
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Validity bits, LSB first. Nothing is allocated until the first null, so arrays without
// nulls carry no bitmap at all.
class ValidityBuilder {
public:
    void reserve(int64_t n);
    void append_valid(int64_t n = 1);
    void append_null(int64_t n = 1);
    int64_t length() const noexcept { return length_; }
    int64_t null_count() const noexcept { return null_count_; }
    BufferPtr finish();  // null when there was no null

private:
    void materialize();
    BufferBuilder bits_;
    int64_t length_ = 0;
    int64_t null_count_ = 0;
    int64_t reserved_ = 0;
    bool materialized_ = false;
};

// An array of `length` nulls (type Null: no buffers at all).
Array make_null_array(int64_t length);

class BooleanBuilder {
public:
    void reserve(int64_t n);
    void append(bool v);
    void append_null(int64_t n = 1);
    int64_t length() const noexcept { return length_; }
    Array finish();

private:
    ValidityBuilder validity_;
    BufferBuilder bits_;
    int64_t length_ = 0;
};

// Fixed-width values: Int64, Float64, UInt32, Date32 (days since 1970-01-01, int32),
// Timestamp[ms] and Duration[ms] (int64 milliseconds).
template <TypeId Id, class C>
class FixedWidthBuilder {
public:
    void reserve(int64_t n) {
        values_.reserve(static_cast<std::size_t>(n) * sizeof(C));
        validity_.reserve(n);
    }
    void append(C v) {
        values_.append_value(v);
        validity_.append_valid();
    }
    void append_values(std::span<const C> vs) {
        values_.append(vs.data(), vs.size_bytes());
        validity_.append_valid(static_cast<int64_t>(vs.size()));
    }
    void append_null(int64_t n = 1) {
        values_.append_zeros(static_cast<std::size_t>(n) * sizeof(C));
        validity_.append_null(n);
    }
    int64_t length() const noexcept { return validity_.length(); }
    Array finish();

private:
    ValidityBuilder validity_;
    BufferBuilder values_;
};

using Int64Builder = FixedWidthBuilder<TypeId::Int64, int64_t>;
using Float64Builder = FixedWidthBuilder<TypeId::Float64, double>;
using UInt32Builder = FixedWidthBuilder<TypeId::UInt32, uint32_t>;
using Date32Builder = FixedWidthBuilder<TypeId::Date32, int32_t>;
using TimestampMsBuilder = FixedWidthBuilder<TypeId::TimestampMs, int64_t>;
using DurationMsBuilder = FixedWidthBuilder<TypeId::DurationMs, int64_t>;

extern template class FixedWidthBuilder<TypeId::Int64, int64_t>;
extern template class FixedWidthBuilder<TypeId::Float64, double>;
extern template class FixedWidthBuilder<TypeId::UInt32, uint32_t>;
extern template class FixedWidthBuilder<TypeId::Date32, int32_t>;
extern template class FixedWidthBuilder<TypeId::TimestampMs, int64_t>;
extern template class FixedWidthBuilder<TypeId::DurationMs, int64_t>;

// Slots of a fixed-width array written in place, in any order, for values that arrive with
// their positions (the cells of a sheet column): every slot starts null with value 0, set()
// stores a value and makes the slot valid, and a later set() of the same slot wins. Nothing
// grows: the buffers are sized once. finish() drops the bitmap when no slot stayed null.
class ScatterSlots {
public:
    ScatterSlots(int64_t length, std::size_t width);
    // Slots left for clear() to set up stretch by stretch, so that threads which each fill their
    // own stretches of one large array also clear them, instead of one thread clearing it all.
    // Every slot must be in a cleared stretch before finish. set() and slot() may run on several
    // threads at once for slots of different stretches.
    struct Uncleared {};
    ScatterSlots(int64_t length, std::size_t width, Uncleared);
    // Makes slots [from, to) null with value 0: `from` a multiple of 8, `to` too or length().
    void clear(int64_t from, int64_t to);
    int64_t length() const noexcept { return length_; }
    // Marks slot i valid and returns where its value goes. i must be below length() (a broken
    // invariant otherwise: std::out_of_range).
    uint8_t* slot(int64_t i) {
        if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(length_)) out_of_range(i);
        bits_.data()[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
        return values_.data() + static_cast<std::size_t>(i) * width_;
    }
    // Fills `d`'s length, null count, validity and values, leaving the slots empty.
    void finish_into(ArrayData& d);

private:
    [[noreturn]] static void out_of_range(int64_t i);
    BufferBuilder values_;
    BufferBuilder bits_;
    int64_t length_;
    std::size_t width_;
};

template <TypeId Id, class C>
class ScatterBuilder {
public:
    explicit ScatterBuilder(int64_t length) : slots_(length, sizeof(C)) {}
    ScatterBuilder(int64_t length, ScatterSlots::Uncleared u) : slots_(length, sizeof(C), u) {}
    void clear(int64_t from, int64_t to) { slots_.clear(from, to); }
    void set(int64_t i, C v) { std::memcpy(slots_.slot(i), &v, sizeof v); }
    int64_t length() const noexcept { return slots_.length(); }
    Array finish();

private:
    ScatterSlots slots_;
};

using Float64ScatterBuilder = ScatterBuilder<TypeId::Float64, double>;
using UInt32ScatterBuilder = ScatterBuilder<TypeId::UInt32, uint32_t>;

extern template class ScatterBuilder<TypeId::Float64, double>;
extern template class ScatterBuilder<TypeId::UInt32, uint32_t>;

// Dictionary keys written in place, as ScatterBuilder writes values; a key must name one of
// the values.
class DictionaryScatterBuilder {
public:
    DictionaryScatterBuilder(Array values, int64_t length);  // values must be Utf8
    // Keys into `nvalues` values given only at finish: the keys can be written while the values
    // are still being built.
    DictionaryScatterBuilder(int64_t nvalues, int64_t length);
    DictionaryScatterBuilder(int64_t nvalues, int64_t length, ScatterSlots::Uncleared u);
    void clear(int64_t from, int64_t to) { slots_.clear(from, to); }
    [[nodiscard]] Result<void> set(int64_t i, int32_t key) {
        if (key < 0 || key >= nvalues_) return bad_key(i, key);
        std::memcpy(slots_.slot(i), &key, sizeof key);
        return {};
    }
    Array finish();
    // For a builder made with a value count: `values` (Utf8, that many) complete the array.
    Array finish(Array values);

private:
    Result<void> bad_key(int64_t i, int32_t key) const;
    std::optional<Array> values_;
    int64_t nvalues_;
    ScatterSlots slots_;
};

// UTF-8 text with int32 offsets: the total text of one array is limited to 2,147,483,647
// bytes; an append past that is refused, never wrapped.
class Utf8Builder {
public:
    Utf8Builder();
    void reserve(int64_t values, int64_t bytes);
    [[nodiscard]] Result<void> append(std::string_view s);
    // Appends many texts held back to back: text i is bytes[offsets[i] - offsets[0],
    // offsets[i + 1] - offsets[0]). One UTF-8 check and one copy for all of them; when any text
    // is not valid UTF-8 on its own (or the total passes the 32-bit offsets) nothing is appended
    // and the error says so, so the caller can take the texts one by one instead.
    [[nodiscard]] Result<void> append_packed(std::string_view bytes, std::span<const uint64_t> offsets);
    // The same, checked and copied in up to `pieces` runs of whole texts on the worker pool.
    [[nodiscard]] Result<void> append_packed(std::string_view bytes, std::span<const uint64_t> offsets,
                                             std::size_t pieces);
    void append_null(int64_t n = 1);
    // Room for `n` valid texts of `total` bytes that the caller writes (from any threads) before
    // finish: the texts back to back from `bytes`, and the end of text k, counted from `bytes`,
    // in ends[k]. The caller answers for the texts being valid UTF-8. An error when the bytes
    // would pass the 32-bit offsets.
    struct Room {
        char* bytes;
        int32_t* ends;
    };
    [[nodiscard]] Result<Room> append_room(int64_t n, int64_t total);
    int64_t length() const noexcept { return validity_.length(); }
    Array finish();

private:
    ValidityBuilder validity_;
    BufferBuilder offsets_;
    BufferBuilder bytes_;
};

// Dictionary<Int32, Utf8>: keys over a shared Utf8 values array (several columns of one sheet
// share the same values). A key must name one of the values.
class DictionaryBuilder {
public:
    explicit DictionaryBuilder(Array values);  // values must be Utf8 (else std::logic_error)
    void reserve(int64_t n);
    [[nodiscard]] Result<void> append(int32_t key);
    void append_null(int64_t n = 1);
    int64_t length() const noexcept { return validity_.length(); }
    Array finish();  // the builder keeps the values for the next array

private:
    Array values_;
    ValidityBuilder validity_;
    BufferBuilder keys_;
};

}  // namespace tavro::arrow
