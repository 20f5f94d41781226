#pragma once
// Arrays received through the Arrow C data and stream interfaces, read in place.
//
// ImportedSchema / ImportedArray own one released-on-destruction C structure each (moved out of
// the producer's, which is left marked released). ArrayView reads one array of a supported type
// slot by slot; making a view checks the layout the type requires (buffer count, non-null buffers
// for a non-empty array, offset and length not negative), so reads stay inside what the producer
// declared. Offsets of string arrays are checked as each slot is read.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/array.hpp"
#include "arrow/c_abi.hpp"

namespace tavro::arrow {

class ImportedSchema {
public:
    ImportedSchema() = default;
    explicit ImportedSchema(ArrowSchema* moved_from);
    ImportedSchema(ImportedSchema&& o) noexcept;
    ImportedSchema& operator=(ImportedSchema&& o) noexcept;
    ImportedSchema(const ImportedSchema&) = delete;
    ~ImportedSchema();
    const ArrowSchema& get() const { return s_; }

private:
    ArrowSchema s_{};
};

class ImportedArray {
public:
    ImportedArray() = default;
    explicit ImportedArray(ArrowArray* moved_from);
    ImportedArray(ImportedArray&& o) noexcept;
    ImportedArray& operator=(ImportedArray&& o) noexcept;
    ImportedArray(const ImportedArray&) = delete;
    ~ImportedArray();
    const ArrowArray& get() const { return a_; }

private:
    ArrowArray a_{};
};

enum class ViewKind : uint8_t {
    Float64, Float32, Int64, Int32, Int16, Int8, UInt64, UInt32, UInt16, UInt8,
    Boolean, Utf8, LargeUtf8, Utf8View,
    Date32,       // days since 1970-01-01
    Timestamp,    // `ticks_per_second` ticks per second since 1970-01-01, UTC when the type names a zone
    Duration,     // `ticks_per_second` ticks per second
    Time,         // `ticks_per_second` ticks per second since midnight (time32 and time64)
    Decimal,      // a decimal of 32, 64, 128 or 256 bits with its scale, read as the nearest double
    Dictionary,   // integer codes into a dictionary array (see ArrayView::values)
    Other,        // not readable here
};

// The kind of an Arrow format text (a dictionary's codes have their integer kind here), and for
// timestamps, durations and times the ticks per second.
ViewKind view_kind(std::string_view format, int64_t* ticks_per_second);

// A decimal format ("d:10,2" is 128 bits, "d:10,2,256" names its width): its width in bytes
// and its scale, or nothing for any other format (and a width Arrow does not define).
struct DecimalType {
    int32_t bytes = 16;
    int32_t scale = 0;
};
std::optional<DecimalType> decimal_type(std::string_view format);

// The little-endian two's-complement integer of `bytes` bytes (4, 8, 16 or 32) at `p`, divided by
// 10^scale, as the double nearest to that decimal value.
double decimal_to_double(const uint8_t* p, int32_t bytes, int32_t scale);

// The zone a timestamp format names ("tsu:Europe/Paris" gives "Europe/Paris"); empty otherwise.
std::string_view timestamp_zone(std::string_view format);

class ArrayView {
public:
    // Checks the layout for the schema's type; Other kinds are accepted and never read. A
    // dictionary-encoded array (the schema has a dictionary) is a Dictionary view over its integer
    // codes, with a view of the dictionary's own array (any kind, Other included).
    static Result<ArrayView> make(const ArrowSchema& schema, const ArrowArray& array);

    ViewKind kind() const { return kind_; }
    // The dictionary of a Dictionary view (null for every other kind).
    const ArrayView* values() const { return values_.get(); }
    // Slot i's code, for a Dictionary view: within [0, values()->length()) or an error.
    Result<int64_t> code(int64_t i) const;
    int64_t length() const { return array_->length; }
    int64_t ticks_per_second() const { return ticks_; }
    // The zone a Timestamp view's type names (empty for none and for every other kind).
    std::string_view zone() const { return kind_ == ViewKind::Timestamp ? timestamp_zone(format_) : std::string_view(); }

    bool is_valid(int64_t i) const;
    // The numeric kinds (a Decimal as its nearest double), Date32 (days); Timestamp, Duration and
    // Time (seconds).
    double number(int64_t i) const;
    // Timestamp and Duration: the count of ticks (ticks_per_second() to a second) as stored.
    int64_t ticks(int64_t i) const;
    bool boolean(int64_t i) const;
    // Utf8 kinds; an offset pair out of order or a view outside its buffer is an error.
    Result<std::string_view> text(int64_t i) const;

private:
    ViewKind kind_ = ViewKind::Other;
    ViewKind code_kind_ = ViewKind::Other;  // a Dictionary view's integer kind
    int64_t ticks_ = 1;
    DecimalType decimal_;
    const char* format_ = "";
    const ArrowArray* array_ = nullptr;
    std::shared_ptr<const ArrayView> values_;
};

// A stream read to its end: the schema and every array it yields, in order.
struct ImportedStream {
    ImportedSchema schema;
    std::vector<ImportedArray> arrays;
};
Result<ImportedStream> import_stream(ArrowArrayStream* stream);

}  // namespace tavro::arrow
