#include "turbo/scan/arrow_convert.hpp"

#include <algorithm>
#include <cstring>

#include "arrow/builder.hpp"
#include "pool/pool.hpp"
#include "text/number.hpp"
#include "turbo/decode.hpp"

namespace tavro::turbo::scan {

namespace {

TurboError arrow_error(const arrow::Error& e) { return TurboError::Arrow(e.message); }

arrow::Array numeric_array(const Column::Numeric& c, size_t nrows) {
    arrow::Float64Builder b;
    b.reserve(static_cast<int64_t>(nrows));
    size_t i = 0;
    const size_t stored = std::min(c.bits, nrows);
    while (i < stored) {
        size_t j = i;
        if (c.valid(i)) {
            while (j < stored && c.valid(j)) ++j;
            b.append_values(std::span<const double>(c.values.data() + i, j - i));
        } else {
            while (j < stored && !c.valid(j)) ++j;
            b.append_null(static_cast<int64_t>(j - i));
        }
        i = j;
    }
    if (nrows > stored) b.append_null(static_cast<int64_t>(nrows - stored));
    return b.finish();
}

Result<arrow::Array> dictionary_array(const Column::Str& c, size_t nrows, const arrow::Array& values) {
    arrow::DictionaryBuilder b(values);
    b.reserve(static_cast<int64_t>(nrows));
    const size_t stored = std::min(c.codes.size(), nrows);
    for (size_t i = 0; i < stored; ++i) {
        const uint32_t code = c.codes[i];
        if (code == NULL_CODE) {
            b.append_null();
            continue;
        }
        if (code > static_cast<uint32_t>(INT32_MAX)) return error::fail(TurboError::Arrow("dictionary key out of range"));
        if (auto r = b.append(static_cast<int32_t>(code)); !r) return error::fail(arrow_error(r.error()));
    }
    if (nrows > stored) b.append_null(static_cast<int64_t>(nrows - stored));
    return b.finish();
}

Result<arrow::Array> mixed_array(const Column::Mixed& c, size_t nrows, const Dict& dict) {
    arrow::Utf8Builder b;
    b.reserve(static_cast<int64_t>(nrows), 0);
    std::string text;
    const size_t stored = std::min(c.values.size(), nrows);
    for (size_t i = 0; i < stored; ++i) {
        const MixedValue& v = c.values[i];
        arrow::Result<void> r;
        switch (v.kind) {
            case MixedValue::Kind::Null: b.append_null(); continue;
            case MixedValue::Kind::Number:
                text.clear();
                text::append_f64(text, v.number);
                r = b.append(text);
                break;
            case MixedValue::Kind::Str: {
                if (v.code == NULL_CODE || v.code >= dict.size()) {
                    b.append_null();
                    continue;
                }
                const std::string_view raw = dict.get(v.code);
                if (decode::valid_utf8(raw)) {
                    r = b.append(raw);
                } else {
                    text = decode::lossy_utf8(raw);
                    r = b.append(text);
                }
                break;
            }
        }
        if (!r) return error::fail(arrow_error(r.error()));
    }
    if (nrows > stored) b.append_null(static_cast<int64_t>(nrows - stored));
    return b.finish();
}

}  // namespace

Result<ArrowColumns> Partial::into_arrow_columns() && {
    ArrowColumns out;
    const size_t nrows = rows;
    const size_t n = ncols;
    out.nrows = nrows;
    out.ncols = n;

    out.names.reserve(n);
    for (size_t c = 0; c < n; ++c) out.names.push_back(c < header.size() ? decode::lossy_utf8(header[c]) : std::string());

    if (!style_ids.empty()) {
        // Columns whose cells all have style 0 share one array, so wide sparse sheets stay cheap.
        std::optional<arrow::Array> zeros;
        std::vector<uint32_t> dense;
        std::vector<arrow::Array> arrays;
        arrays.reserve(n);
        for (size_t c = 0; c < n; ++c) {
            const StyleList* l = c < style_ids.size() ? &style_ids[c] : nullptr;
            const bool any = l && std::any_of(l->begin(), l->end(), [](const StyleEntry& e) { return e.style != 0; });
            if (!any) {
                if (!zeros) {
                    dense.assign(nrows, 0);
                    arrow::UInt32Builder b;
                    b.append_values(dense);
                    zeros = b.finish();
                }
                arrays.push_back(*zeros);
                continue;
            }
            dense.assign(nrows, 0);
            for (const auto& e : *l)
                if (e.row < nrows) dense[e.row] = e.style;
            arrow::UInt32Builder b;
            b.append_values(dense);
            arrays.push_back(b.finish());
        }
        out.style_arrays = std::move(arrays);
        style_ids.clear();
    }

    if (!formulas.empty() || !anchors.empty()) {
        FormulaColumn f;
        f.entries = std::move(formulas);
        f.texts = std::move(formula_texts);
        f.anchors = std::move(anchors);
        f.fill_deltas();
        out.formula_column = std::move(f);
    }

    // One values array for every dictionary column of the sheet.
    arrow::Utf8Builder vb;
    vb.reserve(static_cast<int64_t>(dict.size()), static_cast<int64_t>(std::min<size_t>(dict.bytes.size(), INT32_MAX)));
    // Nearly always every string is valid UTF-8: one check of all bytes, plus no string starting
    // on a continuation byte (so none is the tail of a sequence begun by the string before it),
    // proves that for each string at once.
    bool all_valid = decode::valid_utf8(dict.bytes);
    for (size_t i = 0; all_valid && i < dict.size(); ++i) {
        if (dict.offsets[i] < dict.bytes.size() && (static_cast<uint8_t>(dict.bytes[dict.offsets[i]]) & 0xC0) == 0x80)
            all_valid = false;
    }
    for (size_t i = 0; i < dict.size(); ++i) {
        const std::string_view raw = dict.get(static_cast<uint32_t>(i));
        auto r = all_valid || decode::valid_utf8(raw) ? vb.append(raw) : vb.append(decode::lossy_utf8(raw));
        if (!r) return error::fail(arrow_error(r.error()));
    }
    const arrow::Array values = vb.finish();

    // One all-null array for every column without a value, so a far-away cell in a wide sheet
    // does not cost a full column of nulls per empty column.
    std::optional<arrow::Array> nulls;
    for (size_t c = 0; c < n && !nulls; ++c) {
        if (c >= columns.size() || columns[c].kind() == Column::Kind::Empty) {
            arrow::Float64Builder b;
            b.append_null(static_cast<int64_t>(nrows));
            nulls = b.finish();
        }
    }
    auto converted = pool::parallel_map(n, [&](size_t c) -> Result<arrow::Array> {
        if (c >= columns.size()) return *nulls;
        const Column& col = columns[c];
        switch (col.kind()) {
            case Column::Kind::Numeric: return numeric_array(std::get<Column::Numeric>(col.data), nrows);
            case Column::Kind::Str: return dictionary_array(std::get<Column::Str>(col.data), nrows, values);
            case Column::Kind::Mixed: return mixed_array(std::get<Column::Mixed>(col.data), nrows, dict);
            case Column::Kind::Empty: break;
        }
        return *nulls;
    });
    out.arrays.reserve(n);
    for (auto& r : converted) {
        if (!r) return error::fail(std::move(r).error());
        out.arrays.push_back(std::move(*r));
    }
    out.errors = std::move(errors);
    columns.clear();
    return out;
}

}  // namespace tavro::turbo::scan
