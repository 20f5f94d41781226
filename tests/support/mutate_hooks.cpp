// Test hooks for the structural edits: one worksheet part through a row or column edit, and a
// formula text through the reference shifter, so that Python tests can compare the results
// against workbooks LibreOffice edited.
#include <string>

#include "py/py.hpp"
#include "turbo/fixup/fixup.hpp"
#include "turbo/mutate/mutate.hpp"

using namespace tavro;

namespace {

PyObject* to_python(const turbo::mutate::Rewrite& r) {
    using K = turbo::mutate::Rewrite::Kind;
    if (r.kind == K::Refused) py::raise(PyExc_ValueError, "refused");
    if (r.kind == K::Unchanged) Py_RETURN_NONE;
    return PyBytes_FromStringAndSize(r.bytes.data(), static_cast<Py_ssize_t>(r.bytes.size()));
}

}  // namespace

// mutate_sheet(part, axis, at, delta, sheet, edited) -> bytes, or None when nothing changed;
// raises ValueError("refused") when the edit is refused. `axis` is "rows" or "cols"; `edited`
// says whether the part is the edited sheet (cells move) or another sheet (formulas only).
PyObject* mutate_sheet(PyObject*, PyObject* args) {
    return py::guard([&]() -> PyObject* {
        const char* part = nullptr;
        Py_ssize_t len = 0;
        const char* axis = nullptr;
        unsigned int at = 0;
        long long delta = 0;
        const char* sheet = nullptr;
        int edited = 0;
        if (!PyArg_ParseTuple(args, "y#sILsp", &part, &len, &axis, &at, &delta, &sheet, &edited)) return nullptr;
        const bool is_col = std::string(axis) == "cols";
        const Bytes bytes = as_bytes(std::string_view(part, static_cast<size_t>(len)));
        turbo::mutate::Rewrite r;
        {
            py::AllowThreads unlocked;
            if (!edited) {
                r = turbo::mutate::shift_formulas(bytes, {is_col, at, delta}, sheet);
            } else if (is_col) {
                r = turbo::mutate::shift_cols(bytes, at, delta, sheet);
            } else {
                r = turbo::mutate::shift_rows(bytes, at, delta, sheet);
            }
        }
        return to_python(r);
    });
}

// fixup_part(kind, part, axis, at, delta, sheet) -> bytes or None; ValueError("refused"). `kind`
// is one of sheet (the edited sheet's own elements), other (another sheet's validations and
// conditional formats), workbook, table, pivot_table, pivot_cache, comments, threaded_comments,
// vml, drawing, chart.
PyObject* fixup_part(PyObject*, PyObject* args) {
    return py::guard([&]() -> PyObject* {
        const char* kind = nullptr;
        const char* part = nullptr;
        Py_ssize_t len = 0;
        const char* axis = nullptr;
        unsigned int at = 0;
        long long delta = 0;
        const char* sheet = nullptr;
        if (!PyArg_ParseTuple(args, "sy#sILs", &kind, &part, &len, &axis, &at, &delta, &sheet)) return nullptr;
        const std::string k(kind);
        const turbo::refshift::Shift shift{std::string(axis) == "cols", at, delta};
        const Bytes bytes = as_bytes(std::string_view(part, static_cast<size_t>(len)));
        namespace fx = turbo::fixup;
        turbo::mutate::Rewrite r;
        if (k == "sheet") {
            r = fx::fixup_sheet_xml(bytes, shift, sheet);
        } else if (k == "other") {
            r = fx::fixup_other_sheet_xml(bytes, shift, sheet);
        } else if (k == "workbook") {
            r = fx::fixup_workbook_xml(bytes, shift, sheet);
        } else if (k == "table") {
            r = fx::fixup_table_part_xml(bytes, shift);
        } else if (k == "pivot_table") {
            r = fx::fixup_pivot_table_xml(bytes, shift);
        } else if (k == "pivot_cache") {
            r = fx::fixup_pivot_cache_xml(bytes, shift, sheet);
        } else if (k == "comments") {
            r = fx::fixup_comments_xml(bytes, shift);
        } else if (k == "threaded_comments") {
            r = fx::fixup_threaded_comments_xml(bytes, shift);
        } else if (k == "vml") {
            r = fx::fixup_vml_drawing(bytes, shift);
        } else if (k == "drawing") {
            r = fx::fixup_drawing_xml(bytes, shift);
        } else if (k == "chart") {
            r = fx::fixup_chart_xml(bytes, shift, sheet);
        } else {
            py::raise(PyExc_ValueError, "unknown part kind");
        }
        return to_python(r);
    });
}

// move_cells(part, r1, c1, r2, c2, dr, dc, translate) -> bytes or None; ValueError("refused").
PyObject* move_cells(PyObject*, PyObject* args) {
    return py::guard([&]() -> PyObject* {
        const char* part = nullptr;
        Py_ssize_t len = 0;
        unsigned int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
        long long dr = 0, dc = 0;
        int translate = 0;
        if (!PyArg_ParseTuple(args, "y#IIIILLp", &part, &len, &r1, &c1, &r2, &c2, &dr, &dc, &translate)) return nullptr;
        const Bytes bytes = as_bytes(std::string_view(part, static_cast<size_t>(len)));
        return to_python(turbo::mutate::move_range(bytes, r1, c1, r2, c2, dr, dc, translate != 0));
    });
}
