#include "turbo/write/python/python_pivots.hpp"

#include <fmt/format.h>

#include <limits>
#include <string>

#include "text/quote.hpp"
#include "turbo/write/pivot/pivot.hpp"
#include "turbo/write/python/python_dict.hpp"

namespace tavro::turbo::write::python {

namespace {

namespace pv = pivot;

[[noreturn]] void value_error(const std::string& message) { py::raise(PyExc_ValueError, message); }

constexpr std::string_view PIVOT_KEYS[] = {"name", "source_range", "source", "range", "rows", "cols",
                                           "data", "target_cell", "target", "grand_totals"};
constexpr std::string_view DATA_FIELD_KEYS[] = {"field", "agg", "subtotal", "aggregation"};

// A header name, else a 0-based column index (a bool counts as an int).
pv::PivotField parse_field(PyObject* v) {
    if (PyUnicode_Check(v)) return pv::FieldName{py::to_utf8(v)};
    if (PyLong_Check(v)) {
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (x == -1 && PyErr_Occurred()) throw py::PyErrAlreadySet{};
        if (overflow == 0 && x >= 0 && x <= std::numeric_limits<uint32_t>::max())
            return pv::FieldIndex{static_cast<uint32_t>(x)};
    }
    value_error("pivot field must be a header name (str) or a 0-based column index (int)");
}

std::vector<pv::PivotField> field_list(PyObject* v) {
    if (!is_list(v)) value_error("rows/cols must be a list of fields");
    std::vector<pv::PivotField> out;
    for_each_item(v, [&](size_t, PyObject* f) { out.push_back(parse_field(f)); });
    return out;
}

std::vector<pv::PivotDataField> data_fields(PyObject* v, const std::string& where) {
    if (!is_list(v)) value_error("data must be a list of {field, agg} dicts");
    std::vector<pv::PivotDataField> out;
    for_each_item(v, [&](size_t k, PyObject* d) {
        if (!is_dict(d)) value_error("each pivot data field must be a dict");
        check_keys(d, DATA_FIELD_KEYS, in_sheet(fmt::format("{} 'data'[{}]", where, k)));
        py::Ref field = dict_get(d, "field");
        if (!field) value_error("pivot data field requires 'field'");
        pv::PivotDataField df;
        df.field = parse_field(field.get());
        py::Ref agg = dict_first(d, "agg", "subtotal", "aggregation");
        const std::string text = agg.get() ? to_str(agg.get()) : std::string("sum");
        auto parsed = pv::parse_pivot_agg(text);
        if (!parsed)
            value_error("unknown pivot aggregation " + text::debug_quoted(text) +
                        "; expected sum|count|countNums|average|max|min|product|stdDev|stdDevp|var|varp");
        df.agg = *parsed;
        out.push_back(std::move(df));
    });
    return out;
}

}  // namespace

std::vector<pv::PivotTableSpec> parse_pivots(PyObject* value, const model::Sheet& sheet) {
    if (!is_list(value)) value_error("pivots must be a list of dicts");
    std::vector<pv::PivotTableSpec> out;
    for_each_item(value, [&](size_t i, PyObject* d) {
        if (!is_dict(d)) value_error("each pivot must be a dict");
        check_keys(d, PIVOT_KEYS, in_sheet(fmt::format("pivots[{}]", i)));
        pv::PivotTableSpec p;
        p.name = opt_str(d, "name").value_or("");
        py::Ref source = dict_first(d, "source_range", "source", "range");
        if (!source) value_error("pivot requires source_range");
        // Checked and turned round here when inverted; what the check below reports instead is
        // about the sheet (other sheet, header fields, the table's room).
        p.source_range = checked_range(to_str(source.get()), fmt::format("pivots[{}] 'source_range'", i));
        if (py::Ref rows = dict_get(d, "rows")) p.rows = field_list(rows.get());
        if (py::Ref cols = dict_get(d, "cols")) p.cols = field_list(cols.get());
        if (py::Ref data = dict_get(d, "data")) p.data = data_fields(data.get(), fmt::format("pivots[{}]", i));
        py::Ref target = dict_first(d, "target_cell", "target");
        if (!target) value_error("pivot requires target_cell");
        p.target_cell = checked_cell(to_str(target.get()), fmt::format("pivots[{}] 'target_cell'", i));
        p.grand_totals = opt_bool(d, "grand_totals").value_or(true);
        if (auto ok = p.validate(sheet); !ok) value_error(fmt::format("pivots[{}]: {}", i, ok.error()));
        out.push_back(std::move(p));
    });
    return out;
}

}  // namespace tavro::turbo::write::python
