#pragma once
// Python values to cell values and to formula cached values, and the few dict readers the
// workbook build needs beyond the shared ones of python_dict.hpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "py/py.hpp"
#include "turbo/write/model/cells.hpp"
#include "turbo/write/model/model.hpp"
#include "turbo/write/python/python_cells.hpp"
#include "turbo/write/python/python_dict.hpp"

namespace tavro::turbo::write::python {

using model::is_excel_error;

inline constexpr size_t MAX_CELL_CHARS = 32'767;

// An integer through __index__ (NumPy integers too): TypeError for non-integers, OverflowError
// outside the signed 64-bit range.
int64_t to_i64(PyObject* o);

// The first of `keys` present in the dict (even when its value is None), or null. Only that
// value is read: the aliases after it are not looked at.
template <class... Keys>
PyObject* dict_first(PyObject* dict, Keys... keys) {
    PyObject* found = nullptr;
    ((found == nullptr ? (found = get(dict, keys), 0) : 0), ...);
    return found;
}

// ---- cell values ------------------------------------------------------------------------

// A Python value as a cell value; sets *styles (never clears it) when the value needs the style
// engine (dates, date-times, rich text).
model::CellValue py_to_cell_value_flagged(PyObject* o, bool* styles);

// A formula's cached result: None is 0; ValueError "unsupported cached formula value" otherwise.
model::CachedValue py_to_cached(PyObject* o);

// A length in English Metric Units under `key`: absent or None gives nothing.
std::optional<int64_t> opt_emu(PyObject* dict, const char* key);

}  // namespace tavro::turbo::write::python
