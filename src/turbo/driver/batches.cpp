#include "turbo/driver/batches.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <string_view>

#include "arrow/builder.hpp"
#include "base/result.hpp"
#include "turbo/structural/a1.hpp"
#include "types/field_name.hpp"

namespace tavro::turbo::driver {

arrow::Result<arrow::RecordBatch> values_batch(const passes::TurboSheet& sheet) {
    if (sheet.arrays.empty()) return arrow::RecordBatch::make({}, {}, static_cast<int64_t>(sheet.nrows));
    const size_t n = std::min(sheet.column_names.size(), sheet.arrays.size());
    arrow::Schema schema;
    std::vector<arrow::Array> arrays(sheet.arrays.begin(), sheet.arrays.begin() + static_cast<std::ptrdiff_t>(n));
    for (size_t i = 0; i < n; ++i) {
        const auto& a = arrays[i];
        schema.fields.push_back({types::arrow_field_name(sheet.column_names[i]), a.type(), a.null_count() > 0 || a.length() == 0});
    }
    return arrow::RecordBatch::make(std::move(schema), std::move(arrays));
}

arrow::Result<arrow::RecordBatch> errors_batch(const std::vector<scan::CellError>& errors) {
    const auto n = static_cast<int64_t>(errors.size());
    arrow::UInt32Builder rows, cols;
    arrow::Utf8Builder codes;
    rows.reserve(n);
    cols.reserve(n);
    codes.reserve(n, 8 * n);
    for (const auto& e : errors) {
        rows.append(e.row);
        cols.append(e.col);
        TAVRO_RETURN_IF_ERROR(codes.append(e.text));
    }
    arrow::Schema schema{{{"row", arrow::TypeId::UInt32, false},
                          {"col", arrow::TypeId::UInt32, false},
                          {"code", arrow::TypeId::Utf8, false}}};
    return arrow::RecordBatch::make(std::move(schema), {rows.finish(), cols.finish(), codes.finish()});
}

arrow::Result<arrow::RecordBatch> formulas_to_batch(const scan::FormulaColumn& column) {
    std::vector<scan::ExportRow> rows = column.materialize_export_rows();
    const auto n = static_cast<int64_t>(rows.size());

    // The kinds are a handful of static names, so a linear search stays cheap.
    std::vector<std::string_view> kinds;
    std::vector<int32_t> keys;
    keys.reserve(rows.size());
    for (const auto& r : rows) {
        auto it = std::find(kinds.begin(), kinds.end(), r.kind);
        if (it == kinds.end()) it = kinds.insert(kinds.end(), r.kind);
        keys.push_back(static_cast<int32_t>(it - kinds.begin()));
    }
    arrow::Utf8Builder kind_values;
    for (auto k : kinds) TAVRO_RETURN_IF_ERROR(kind_values.append(k));

    arrow::UInt32Builder row_b, col_b;
    arrow::DictionaryBuilder kind_b(kind_values.finish());
    arrow::Utf8Builder text_b, ref_b;
    row_b.reserve(n);
    col_b.reserve(n);
    kind_b.reserve(n);
    text_b.reserve(n, 16 * n);
    ref_b.reserve(n, 4 * n);
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        row_b.append(r.row);
        col_b.append(r.col);
        TAVRO_RETURN_IF_ERROR(kind_b.append(keys[i]));
        TAVRO_RETURN_IF_ERROR(text_b.append(r.text));
        if (r.reference) {
            TAVRO_RETURN_IF_ERROR(ref_b.append(*r.reference));
        } else {
            ref_b.append_null();
        }
    }
    arrow::Schema schema{{{"row", arrow::TypeId::UInt32, false},
                          {"col", arrow::TypeId::UInt32, false},
                          {"kind", arrow::TypeId::Dictionary, false},
                          {"text", arrow::TypeId::Utf8, false},
                          {"ref", arrow::TypeId::Utf8, true}}};
    return arrow::RecordBatch::make(std::move(schema),
                                    {row_b.finish(), col_b.finish(), kind_b.finish(), text_b.finish(), ref_b.finish()});
}

arrow::Result<arrow::RecordBatch> comments_to_batch(const structural::SheetComments& comments) {
    const auto& list = comments.comments;
    const auto n = static_cast<int64_t>(list.size());

    // Dictionary entries first: the dictionary builder needs its values up front.
    // An ordered map keeps a crafted part with very many distinct authors from going quadratic.
    std::vector<std::string_view> authors;
    std::map<std::string_view, int32_t> key_of;
    std::vector<int32_t> keys;
    keys.reserve(list.size());
    for (const auto& c : list) {
        const std::string_view author =
            c.author_id < comments.authors.size() ? std::string_view(comments.authors[c.author_id]) : std::string_view();
        auto [it, added] = key_of.try_emplace(author, static_cast<int32_t>(authors.size()));
        if (added) {
            // More distinct authors than an int32 key can name cannot come from a real part, but
            // a crafted one must not wrap the keys.
            if (authors.size() >= static_cast<size_t>(INT32_MAX))
                return std::unexpected(arrow::Error{"too many comment authors for int32 dictionary keys"});
            authors.push_back(author);
        }
        keys.push_back(it->second);
    }
    arrow::Utf8Builder author_values;
    for (auto a : authors) TAVRO_RETURN_IF_ERROR(author_values.append(a));

    arrow::Utf8Builder ref_b, text_b;
    arrow::DictionaryBuilder author_b(author_values.finish());
    ref_b.reserve(n, 4 * n);
    author_b.reserve(n);
    text_b.reserve(n, 32 * n);
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& c = list[i];
        TAVRO_RETURN_IF_ERROR(ref_b.append(structural::a1(c.row, c.col)));
        TAVRO_RETURN_IF_ERROR(author_b.append(keys[i]));
        TAVRO_RETURN_IF_ERROR(text_b.append(c.text));
    }
    arrow::Schema schema{{{"ref", arrow::TypeId::Utf8, false},
                          {"author", arrow::TypeId::Dictionary, false},
                          {"text", arrow::TypeId::Utf8, false}}};
    return arrow::RecordBatch::make(std::move(schema), {ref_b.finish(), author_b.finish(), text_b.finish()});
}

}  // namespace tavro::turbo::driver
