// Test hooks for the structural edits: one worksheet part through a row or column edit, and a
// formula text through the reference shifter, so that Python tests can compare the results
// against workbooks LibreOffice edited.
#include <string>

#include "py/py.hpp"
#include "turbo/mutate/mutate.hpp"

using namespace tavro;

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
        using K = turbo::mutate::Rewrite::Kind;
        if (r.kind == K::Refused) py::raise(PyExc_ValueError, "refused");
        if (r.kind == K::Unchanged) Py_RETURN_NONE;
        return PyBytes_FromStringAndSize(r.bytes.data(), static_cast<Py_ssize_t>(r.bytes.size()));
    });
}
