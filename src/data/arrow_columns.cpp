#include "data/arrow_columns.hpp"

#include <cmath>
#include <optional>

#include "arrow/builder.hpp"
#include "base/result.hpp"
#include "data/cell_extractors.hpp"
#include "text/number.hpp"

namespace tavro::data {

namespace {

namespace ce = cell_extractors;
namespace dt = types::dtype;
using turbo::structural::StringArena;

error::TavroError arrow_failure(const arrow::Error& e) { return error::TavroError{error::kind::ArrowError{e.message}, {}}; }

// A float that is a whole number inside the 64-bit range; anything else would be cut or wrapped.
std::optional<int64_t> exact_int(double f) {
    if (!std::isfinite(f) || f != std::trunc(f)) return std::nullopt;
    if (!(f >= -9.223372036854775808e18 && f < 9.223372036854775808e18)) return std::nullopt;
    return static_cast<int64_t>(f);
}

std::optional<int64_t> int_value(const core::Value& v, const StringArena* shared) {
    if (const auto* i = std::get_if<int64_t>(&v)) return *i;
    if (const auto* f = std::get_if<double>(&v)) return exact_int(*f);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (const auto t = dt::cell_text(v, shared)) return text::parse_int<int64_t>(*t);
    return std::nullopt;
}

std::optional<double> float_value(const core::Value& v, const StringArena* shared) {
    if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* f = std::get_if<double>(&v)) return *f;
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    if (const auto t = dt::cell_text(v, shared)) return text::parse_f64(*t);
    return std::nullopt;
}

std::optional<bool> bool_value(const core::Value& v) {
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    if (const auto* i = std::get_if<int64_t>(&v)) return *i != 0;
    if (const auto* f = std::get_if<double>(&v)) return *f != 0.0;
    return std::nullopt;
}

// Builds one column of a fixed-width or boolean type: `value(cell)` gives the entry or none, and
// `misfit(row, cell)` hears of every cell that gave none. Empty and missing cells are plain nulls.
template <class Builder, class Value, class Misfit>
arrow::Array build_fixed(const core::Range& cells, size_t column, const RowSelector& rows, Value&& value,
                         Misfit&& misfit) {
    Builder b;
    b.reserve(static_cast<int64_t>(rows.count()));
    rows.for_each([&](size_t row) {
        const core::Value* v = cells.get(row, column);
        if (v == nullptr) {
            b.append_null();
            return;
        }
        if (auto x = value(*v)) {
            b.append(*x);
        } else {
            b.append_null();
            misfit(row, *v);
        }
    });
    return b.finish();
}

template <class Misfit>
error::Result<arrow::Array> build_strings(const core::Range& cells, size_t column, const RowSelector& rows,
                                          bool whitespace_as_null, Misfit&& misfit) {
    const auto* shared = cells.shared_strings().get();
    arrow::Utf8Builder b;
    b.reserve(static_cast<int64_t>(rows.count()), 1024);
    std::string scratch;
    std::optional<arrow::Error> failed;
    rows.for_each([&](size_t row) {
        if (failed) return;
        const core::Value* v = cells.get(row, column);
        if (v == nullptr) {
            b.append_null();
            return;
        }
        const auto s = ce::extract_string_view(*v, shared, scratch);
        if (!s) {
            b.append_null();
            misfit(row, *v);
            return;
        }
        if (whitespace_as_null && dt::trim_whitespace(*s).empty()) {
            b.append_null();
            return;
        }
        if (auto r = b.append(*s); !r) failed = r.error();
    });
    if (failed) return std::unexpected(arrow_failure(*failed));
    return b.finish();
}

// The array of `dtype` (never Null) with the misfit callback of the caller.
template <class Misfit>
error::Result<arrow::Array> build_typed(DType dtype, const core::Range& cells, size_t column, const RowSelector& rows,
                                        bool whitespace_as_null, Misfit&& misfit) {
    const auto* shared = cells.shared_strings().get();
    switch (dtype) {
        case DType::Int:
            return build_fixed<arrow::Int64Builder>(cells, column, rows, [&](const core::Value& v) { return int_value(v, shared); }, misfit);
        case DType::Float:
            return build_fixed<arrow::Float64Builder>(cells, column, rows, [&](const core::Value& v) { return float_value(v, shared); }, misfit);
        case DType::Bool:
            return build_fixed<arrow::BooleanBuilder>(cells, column, rows, bool_value, misfit);
        case DType::DateTime:
            return build_fixed<arrow::TimestampMsBuilder>(cells, column, rows, ce::extract_datetime_as_ms, misfit);
        case DType::Date:
            return build_fixed<arrow::Date32Builder>(cells, column, rows, ce::extract_date_as_num_days, misfit);
        case DType::Duration:
            return build_fixed<arrow::DurationMsBuilder>(cells, column, rows, ce::extract_duration_as_ms, misfit);
        case DType::String:
            return build_strings(cells, column, rows, whitespace_as_null, misfit);
        case DType::Null:
            break;
    }
    return arrow::make_null_array(static_cast<int64_t>(rows.count()));
}

bool has_nulls(const arrow::Array& a) {
    return a.null_count() > 0 || (a.type().id() == arrow::TypeId::Null && a.length() > 0);
}

}  // namespace

std::optional<DType> promoted_dtype(const core::Range& cells, size_t column, const RowSelector& rows,
                                    bool whitespace_as_null) {
    const auto* shared = cells.shared_strings().get();
    dt::DTypeSet seen;
    rows.for_each([&](size_t row) {
        const core::Value* v = cells.get(row, column);
        if (v == nullptr) return;
        if (auto d = dt::cell_dtype(*v, shared, whitespace_as_null)) seen.insert(*d);
    });
    seen.erase(DType::Null);
    if (seen.empty()) return std::nullopt;
    return dt::resolve_coerced_dtype(seen).value_or(DType::String);
}

error::Result<CheckedArray> build_array_checked(DType dtype, const core::Range& cells, size_t column,
                                                const RowSelector& rows, size_t n, bool whitespace_as_null, bool check) {
    if (dtype == DType::Null) {
        const bool promote = check && promoted_dtype(cells, column, rows, whitespace_as_null).has_value();
        return CheckedArray{arrow::make_null_array(static_cast<int64_t>(n)), promote};
    }
    const auto* shared = cells.shared_strings().get();
    bool promote = false;
    auto misfit = [&](size_t, const core::Value& v) {
        if (!check || promote || dtype == DType::String) return;
        const auto d = dt::cell_dtype(v, shared, whitespace_as_null);
        if (d && *d != DType::Null) promote = true;
    };
    TAVRO_ASSIGN_OR_RETURN(auto array, build_typed(dtype, cells, column, rows, whitespace_as_null, misfit));
    return CheckedArray{std::move(array), promote};
}

error::Result<arrow::Array> convert_column(const ColumnToConvert& column, const core::Range& cells,
                                           const RowSelector& rows, bool whitespace_as_null, bool strict,
                                           std::vector<DTypePromotion>& promotions) {
    const size_t n = rows.count();
    TAVRO_ASSIGN_OR_RETURN(auto first, build_array_checked(column.dtype, cells, column.index, rows, n,
                                                           whitespace_as_null, column.dtype_guessed));
    if (!first.needs_promotion) return std::move(first.array);
    const auto wider = promoted_dtype(cells, column.index, rows, whitespace_as_null);
    if (!wider || *wider == column.dtype) return std::move(first.array);
    if (strict) {
        return error::fail(error::kind::UnsupportedColumnTypeCombination{
            "type coercion is strict and column \"" + column.name + "\" contains values that do not fit its inferred dtype " +
            std::string(dt::to_text(column.dtype)) + " (holding them requires " + std::string(dt::to_text(*wider)) +
            "). The dtype was inferred from a sample of the column: consider raising schema_sample_rows or specifying "
            "the dtype explicitly"});
    }
    promotions.push_back(DTypePromotion{column.name, column.dtype, *wider});
    TAVRO_ASSIGN_OR_RETURN(auto second,
                           build_array_checked(*wider, cells, column.index, rows, n, whitespace_as_null, false));
    return std::move(second.array);
}

arrow::Schema selected_columns_to_schema(const std::vector<ColumnToConvert>& columns) {
    arrow::Schema schema;
    schema.fields.reserve(columns.size());
    for (const auto& c : columns) schema.fields.push_back(arrow::Field{c.name, dt::arrow_type(c.dtype), true});
    return schema;
}

error::Result<arrow::RecordBatch> record_batch_from_name_array_iterator(
    std::vector<std::pair<std::string, arrow::Array>> arrays, const arrow::Schema& declared) {
    auto context = [](error::Result<arrow::RecordBatch> r) {
        return error::ErrorContext::with_context(std::move(r), "could not create RecordBatch from iterable");
    };
    if (arrays.empty()) {
        auto b = arrow::RecordBatch::make(declared, {}, 0);
        if (!b) return context(std::unexpected(arrow_failure(b.error())));
        return std::move(*b);
    }
    arrow::Schema schema;
    std::vector<arrow::Array> columns;
    schema.fields.reserve(arrays.size());
    columns.reserve(arrays.size());
    for (auto& [name, array] : arrays) {
        schema.fields.push_back(arrow::Field{std::move(name), array.type(), has_nulls(array)});
        columns.push_back(std::move(array));
    }
    auto b = arrow::RecordBatch::make(std::move(schema), std::move(columns));
    if (!b) return context(std::unexpected(arrow_failure(b.error())));
    return std::move(*b);
}

error::Result<arrow::RecordBatch> record_batch_from_data_and_columns_with_row_selector(
    const std::vector<ColumnToConvert>& columns, const core::Range& cells, const RowSelector& rows,
    bool whitespace_as_null, bool strict, std::vector<DTypePromotion>& promotions) {
    const auto declared = selected_columns_to_schema(columns);
    promotions.clear();
    std::vector<std::pair<std::string, arrow::Array>> arrays;
    arrays.reserve(columns.size());
    for (const auto& c : columns) {
        TAVRO_ASSIGN_OR_RETURN(auto array, convert_column(c, cells, rows, whitespace_as_null, strict, promotions));
        arrays.emplace_back(c.name, std::move(array));
    }
    return record_batch_from_name_array_iterator(std::move(arrays), declared);
}

error::Result<arrow::RecordBatch> record_batch_from_data_and_columns_with_skip_rows(
    const std::vector<ColumnToConvert>& columns, const core::Range& cells, const SkipRows& skip, size_t first_row,
    size_t limit, bool whitespace_as_null, bool strict, std::vector<DTypePromotion>& promotions) {
    TAVRO_ASSIGN_OR_RETURN(const auto rows, generate_row_selector(skip, first_row, limit));
    return record_batch_from_data_and_columns_with_row_selector(columns, cells, rows, whitespace_as_null, strict,
                                                                promotions);
}

error::Result<BatchWithErrors> record_batch_from_data_and_columns_with_errors(
    const std::vector<ColumnToConvert>& columns, const ExcelSheetData& data, size_t first_row, size_t end_row,
    bool whitespace_as_null, bool strict) {
    const auto declared = selected_columns_to_schema(columns);
    const core::Range& cells = data.range();
    const auto* shared = cells.shared_strings().get();
    const RowSelector rows(RowSelector::Range{first_row, end_row});
    std::vector<std::pair<std::string, arrow::Array>> arrays;
    std::vector<CellErrorRecord> errors;
    arrays.reserve(columns.size());
    for (const auto& c : columns) {
        DType used = c.dtype;
        if (data.is_referencing()) {
            if (auto merged = promoted_dtype(cells, c.index, rows, whitespace_as_null)) used = *merged;
        }
        if (used != c.dtype && strict) {
            return error::fail(error::kind::UnsupportedColumnTypeCombination{
                "type coercion is strict and column \"" + c.name + "\" contains values that do not fit its inferred dtype " +
                std::string(dt::to_text(c.dtype)) + " (holding them requires " + std::string(dt::to_text(used)) + ")."});
        }
        std::vector<CellErrorRecord> column_errors;
        const std::string expected = "Expected " + std::string(dt::to_text(used)) + " but got '";
        auto misfit = [&](size_t row, const core::Value& v) {
            column_errors.push_back(CellErrorRecord{expected + core::debug_render(v, shared) + "'", row, c.index, first_row});
        };
        TAVRO_ASSIGN_OR_RETURN(auto array, build_typed(used, cells, c.index, rows, whitespace_as_null, misfit));
        errors.insert(errors.end(), std::make_move_iterator(column_errors.begin()),
                      std::make_move_iterator(column_errors.end()));
        arrays.emplace_back(c.name, std::move(array));
    }
    TAVRO_ASSIGN_OR_RETURN(auto batch, record_batch_from_name_array_iterator(std::move(arrays), declared));
    return BatchWithErrors{std::move(batch), std::move(errors)};
}

}  // namespace tavro::data
