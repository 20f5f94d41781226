#pragma once
// Immutable Arrow arrays and record batches, in the Arrow columnar layout.
//
// An Array is a cheap handle (one reference count) on immutable data whose buffers are held by
// shared pointers: a sheet's columns, the record batches made from them and the structures
// exported to pyarrow all share the same bytes, and the last holder frees them. Arrays are made
// only by the builders (builder.hpp), which check the layout as they go, so an Array is always
// well-formed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro::arrow {

// A failure of the Arrow layer, as a value. Its message is what "arrow error: {}" shows.
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};
template <class T>
using Result = std::expected<T, Error>;

// The types the system produces. Dictionary means Int32 keys over Utf8 values; Timestamp and
// Duration are in milliseconds, the timestamp without a time zone.
enum class TypeId : uint8_t {
    Null,
    Boolean,
    Int64,
    Float64,
    UInt32,
    Utf8,
    Date32,
    TimestampMs,
    DurationMs,
    Dictionary,
    Struct,
};

struct Field;

class DataType {
public:
    DataType(TypeId id);  // any id but Struct; implicit so TypeId::Utf8 reads as a type
    static DataType struct_(std::vector<Field> fields);

    TypeId id() const noexcept { return id_; }
    // The struct's fields; empty for every other type.
    const std::vector<Field>& fields() const noexcept;
    // The format string of the C data interface ("l", "tsm:", "+s", ...). For a dictionary
    // this is the key format "i"; the values are described by a child schema "u".
    const char* format() const noexcept;

    bool operator==(const DataType& other) const;

private:
    TypeId id_;
    std::shared_ptr<const std::vector<Field>> fields_;  // Struct only
};

struct Field {
    std::string name;
    DataType type;
    bool nullable = true;
    bool operator==(const Field&) const = default;
};

struct Schema {
    std::vector<Field> fields;
    bool operator==(const Schema&) const = default;
};

// An immutable, 64-byte aligned block of bytes. `data()` is never null, even when empty, since
// some consumers of the C data interface mishandle null buffer pointers.
class Buffer {
public:
    // Takes over `data`, allocated by BufferBuilder (aligned operator new, 64 bytes).
    Buffer(uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    const uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    uint8_t* data_;
    std::size_t size_;
};
using BufferPtr = std::shared_ptr<const Buffer>;

struct ArrayData;

class Array {
public:
    const DataType& type() const noexcept;
    int64_t length() const noexcept;
    int64_t null_count() const noexcept;
    bool is_null(int64_t i) const;
    bool is_valid(int64_t i) const { return !is_null(i); }

    // Typed reads, for tests and consumers that inspect values. Reading a slot of the wrong
    // type or out of range is a broken invariant (std::logic_error); a null slot reads as
    // whatever its storage holds (false, 0 or the empty text).
    bool bool_value(int64_t i) const;
    int64_t int64_value(int64_t i) const;    // Int64, TimestampMs, DurationMs
    int32_t int32_value(int64_t i) const;    // Date32, Dictionary keys
    uint32_t uint32_value(int64_t i) const;  // UInt32
    double float64_value(int64_t i) const;   // Float64
    std::string_view string_value(int64_t i) const;  // Utf8

    Array dictionary() const;  // Dictionary: the Utf8 values
    const std::vector<Array>& children() const noexcept;  // Struct: one per field

    // The shared data; two arrays are the same data when these pointers are equal.
    const std::shared_ptr<const ArrayData>& data() const noexcept { return data_; }

private:
    explicit Array(std::shared_ptr<const ArrayData> d) noexcept : data_(std::move(d)) {}
    friend struct ArrayAccess;
    std::shared_ptr<const ArrayData> data_;
};

// The layout behind an Array. Buffers follow the C data interface order: validity (absent
// when there are no nulls, and for Null arrays), then values (bit-packed booleans,
// fixed-width values, int32 offsets for Utf8, int32 keys for Dictionary), then Utf8 bytes.
struct ArrayData {
    explicit ArrayData(DataType t) : type(std::move(t)) {}
    DataType type;
    int64_t length = 0;
    int64_t null_count = 0;
    BufferPtr validity;
    BufferPtr values;
    BufferPtr bytes;
    std::vector<Array> children;                  // Struct
    std::shared_ptr<const ArrayData> dictionary;  // Dictionary
};

// Equal-length columns under a schema. Exported as a non-nullable struct with an empty name.
class RecordBatch {
public:
    // Checks that there is one column per field, each of its field's type, all of one length
    // and free of nulls where the field says non-nullable. `num_rows`, when given, must match
    // that length; it is what a batch without columns reports.
    static Result<RecordBatch> make(Schema schema, std::vector<Array> columns,
                                    std::optional<int64_t> num_rows = std::nullopt);

    const Schema& schema() const noexcept { return schema_; }
    const std::vector<Array>& columns() const noexcept { return columns_; }
    int64_t num_rows() const noexcept { return num_rows_; }

    // The batch as one struct array: fields as children, no nulls; shares the columns.
    Array to_struct() const;

private:
    RecordBatch(Schema s, std::vector<Array> c, int64_t n)
        : schema_(std::move(s)), columns_(std::move(c)), num_rows_(n) {}
    Schema schema_;
    std::vector<Array> columns_;
    int64_t num_rows_;
};

// A struct array over equal-length children of the fields' types (no nulls of its own).
// `length` is required when there are no children.
Result<Array> make_struct(std::vector<Field> fields, std::vector<Array> children,
                          std::optional<int64_t> length = std::nullopt);

// Wraps finished data into an Array; only the builders and this layer use it.
struct ArrayAccess {
    static Array wrap(std::shared_ptr<const ArrayData> d) noexcept { return Array(std::move(d)); }
};

}  // namespace tavro::arrow
