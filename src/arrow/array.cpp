/*
 * Implements the read side of immutable arrays and the checked assembly of columns into struct
 * arrays and record batches. Accessors look only at the shared `ArrayData`, whose `type` decides
 * how its buffers are read. Two kinds of failure are kept apart: a wrong type or index in an
 * accessor throws `std::logic_error`, while columns that don't fit their fields come back as an
 * `Error` value. `RecordBatch::make` and `make_struct` both pass through `check_columns`, which is
 * why `to_struct` can build its array without checking again.
 */
#include "arrow/array.hpp"

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "text/quote.hpp"

namespace tavro::arrow {
namespace {

// `fields()` returns a reference, so types without a field list need an empty vector that outlives
// the call.
const std::vector<Field>& no_fields() {
    static const std::vector<Field> empty;
    return empty;
}

std::string_view type_name(const DataType& t) {
    switch (t.id()) {
        case TypeId::Null: return "null";
        case TypeId::Boolean: return "bool";
        case TypeId::Int64: return "int64";
        case TypeId::Float64: return "double";
        case TypeId::UInt32: return "uint32";
        case TypeId::Utf8: return "string";
        case TypeId::Date32: return "date32[day]";
        case TypeId::TimestampMs: return "timestamp[ms]";
        case TypeId::DurationMs: return "duration[ms]";
        case TypeId::Dictionary: return "dictionary<values=string, indices=int32>";
        case TypeId::Struct: return "struct";
    }
    return "?";
}

[[noreturn]] void misuse(const char* what) { throw std::logic_error(what); }

}  // namespace

// ---- DataType ----

DataType::DataType(TypeId id) : id_(id) {}

// The field list sits behind a shared pointer to const, so copies of the type share one list
// instead of duplicating nested schemas.
DataType DataType::struct_(std::vector<Field> fields) {
    DataType t(TypeId::Struct);
    t.fields_ = std::make_shared<const std::vector<Field>>(std::move(fields));
    return t;
}

const std::vector<Field>& DataType::fields() const noexcept { return fields_ ? *fields_ : no_fields(); }

const char* DataType::format() const noexcept {
    switch (id_) {
        case TypeId::Null: return "n";
        case TypeId::Boolean: return "b";
        case TypeId::Int64: return "l";
        case TypeId::Float64: return "g";
        case TypeId::UInt32: return "I";
        case TypeId::Utf8: return "u";
        case TypeId::Date32: return "tdD";
        // The colon belongs to the format: a time zone would follow it, and nothing after it means
        // none.
        case TypeId::TimestampMs: return "tsm:";
        case TypeId::DurationMs: return "tDm";
        case TypeId::Dictionary: return "i";
        case TypeId::Struct: return "+s";
    }
    return "n";
}

bool DataType::operator==(const DataType& other) const {
    if (id_ != other.id_) return false;
    // Types copied from one another share the list, so the pointer test skips the deep comparison.
    // Otherwise the fields are compared in order by name, type and nullability, recursing into
    // nested structs.
    return id_ != TypeId::Struct || fields_ == other.fields_ || fields() == other.fields();
}

// ---- Array ----

const DataType& Array::type() const noexcept { return data_->type; }
int64_t Array::length() const noexcept { return data_->length; }
int64_t Array::null_count() const noexcept { return data_->null_count; }

bool Array::is_null(int64_t i) const {
    if (i < 0 || i >= data_->length) misuse("array index out of range");
    // Must come before the validity test: Null arrays carry no bitmap, and the next line would
    // report their slots as valid.
    if (data_->type.id() == TypeId::Null) return true;
    if (!data_->validity) return false;
    // Bits are numbered from the least significant, and a set bit means valid. Slot 10 is byte 1,
    // mask 4.
    return (data_->validity->data()[i / 8] & (1u << (i % 8))) == 0;
}

namespace {
// Checks type, then range, before touching the buffer, and copies the bytes out with `memcpy`.
// Validity is not consulted, so callers who care about nulls ask `is_null` first.
template <class C>
C read_fixed(const ArrayData& d, int64_t i, std::initializer_list<TypeId> ids) {
    bool ok = false;
    for (TypeId id : ids) ok = ok || d.type.id() == id;
    if (!ok) misuse("typed read of an array of another type");
    if (i < 0 || i >= d.length) misuse("array index out of range");
    C v;
    std::memcpy(&v, d.values->data() + static_cast<std::size_t>(i) * sizeof(C), sizeof(C));
    return v;
}
}  // namespace

// Booleans are packed eight to a byte, so `read_fixed`, which steps by whole values, can't serve
// them.
bool Array::bool_value(int64_t i) const {
    if (data_->type.id() != TypeId::Boolean) misuse("typed read of an array of another type");
    if (i < 0 || i >= data_->length) misuse("array index out of range");
    return (data_->values->data()[i / 8] & (1u << (i % 8))) != 0;
}

int64_t Array::int64_value(int64_t i) const {
    return read_fixed<int64_t>(*data_, i, {TypeId::Int64, TypeId::TimestampMs, TypeId::DurationMs});
}
int32_t Array::int32_value(int64_t i) const {
    // For a Dictionary this is the key, not the text; the text is
    // `dictionary().string_value(key)`.
    return read_fixed<int32_t>(*data_, i, {TypeId::Date32, TypeId::Dictionary});
}
uint32_t Array::uint32_value(int64_t i) const { return read_fixed<uint32_t>(*data_, i, {TypeId::UInt32}); }
double Array::float64_value(int64_t i) const { return read_fixed<double>(*data_, i, {TypeId::Float64}); }

// Slot i spans offsets i to i + 1: with offsets 0, 3, 3, 7, slot 1 is empty and slot 2 is the four
// bytes from 3. The view points into the array's buffer and is valid only while something holds
// that data.
std::string_view Array::string_value(int64_t i) const {
    const auto start = read_fixed<int32_t>(*data_, i, {TypeId::Utf8});  // checks type and range
    // Read directly because `read_fixed` would reject index i + 1 for the last slot.
    int32_t next;  // offsets hold length + 1 entries
    std::memcpy(&next, data_->values->data() + static_cast<std::size_t>(i + 1) * sizeof(int32_t), sizeof next);
    return {reinterpret_cast<const char*>(data_->bytes->data()) + start, static_cast<std::size_t>(next - start)};
}

Array Array::dictionary() const {
    if (data_->type.id() != TypeId::Dictionary) misuse("dictionary() of a non-dictionary array");
    return Array(data_->dictionary);
}

const std::vector<Array>& Array::children() const noexcept { return data_->children; }

// ---- struct arrays and record batches ----

namespace {

Result<int64_t> check_columns(const std::vector<Field>& fields, const std::vector<Array>& columns,
                              std::optional<int64_t> length) {
    // Comes first because the loop below indexes `fields` by column position.
    if (fields.size() != columns.size())
        return std::unexpected(
            Error{fmt::format("{} fields but {} columns", fields.size(), columns.size())});
    if (length && *length < 0) return std::unexpected(Error{fmt::format("negative row count {}", *length)});
    // An explicit length wins, then the first column's, then 0. Given 5 with columns of 3 rows,
    // column 0 is reported as having 3 rows, expected 5.
    int64_t n = length.value_or(columns.empty() ? 0 : columns[0].length());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Field& f = fields[i];
        const Array& c = columns[i];
        if (!(c.type() == f.type))
            return std::unexpected(Error{fmt::format("column {} ({}) holds {} but its field says {}", i,
                                                     text::debug_quoted(f.name), type_name(c.type()), type_name(f.type))});
        if (c.length() != n)
            return std::unexpected(Error{fmt::format("column {} ({}) has {} rows, expected {}", i,
                                                     text::debug_quoted(f.name), c.length(), n)});
        // Counts only the column's own nulls; for a struct column, nulls inside its children don't
        // count here.
        if (!f.nullable && c.null_count() != 0)
            return std::unexpected(Error{fmt::format("column {} ({}) is declared non-nullable but holds {} nulls", i,
                                                     text::debug_quoted(f.name), c.null_count())});
    }
    return n;
}

}  // namespace

// Without columns or `num_rows` the batch has 0 rows; `make_struct` refuses that case instead.
Result<RecordBatch> RecordBatch::make(Schema schema, std::vector<Array> columns, std::optional<int64_t> num_rows) {
    const auto n = check_columns(schema.fields, columns, num_rows);
    if (!n) return std::unexpected(n.error());
    return RecordBatch(std::move(schema), std::move(columns), *n);
}

Array RecordBatch::to_struct() const {
    // Null count and validity keep their defaults, meaning no nulls. The children are copied
    // handles on the same column data.
    auto d = std::make_shared<ArrayData>(DataType::struct_(schema_.fields));
    d->length = num_rows_;
    d->children = columns_;
    return ArrayAccess::wrap(std::move(d));
}

Result<Array> make_struct(std::vector<Field> fields, std::vector<Array> children, std::optional<int64_t> length) {
    if (children.empty() && !length)
        return std::unexpected(Error{"a struct array without children needs an explicit length"});
    // Has to run before the moves below, which empty `fields` and `children`.
    const auto n = check_columns(fields, children, length);
    if (!n) return std::unexpected(n.error());
    auto d = std::make_shared<ArrayData>(DataType::struct_(std::move(fields)));
    d->length = *n;
    d->children = std::move(children);
    return ArrayAccess::wrap(std::move(d));
}

}  // namespace tavro::arrow
