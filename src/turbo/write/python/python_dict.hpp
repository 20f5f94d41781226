#pragma once
// Reading the write API's Python dicts: key lookup and the conversions every converter shares.
// Each function returns the value or throws py::PyErrAlreadySet with a Python exception set.
//
//   - A key is absent only when the dict has no entry for it; None is a value like any other.
//   - Text accepts str; a flag accepts bool (NumPy boolean scalars too), never int; an integer
//     accepts int within the field's range (TypeError for other types, OverflowError outside);
//     a number accepts float or int.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "py/py.hpp"

namespace tavro::turbo::write::python {

// Excel's grid: 1-based rows and columns go up to these.
inline constexpr uint32_t MAX_ROWS = 1048576;
inline constexpr uint32_t MAX_COLS = 16384;

bool is_dict(PyObject* v);  // dict or a subclass
bool is_list(PyObject* v);  // list or a subclass; a tuple is not a list

// The value under `key`, borrowed, or null when the dict has no such entry.
PyObject* get(PyObject* dict, const char* key);
bool has(PyObject* dict, const char* key);

std::string to_text(PyObject* v);
bool to_flag(PyObject* v);
uint32_t to_u32(PyObject* v);
int32_t to_i32(PyObject* v);
double to_number(PyObject* v);

// The first present key of `keys` wins; every present key is converted, so a wrongly typed value
// under a later alias still fails.
template <class Convert, class... Keys>
auto first_of(PyObject* dict, Convert convert, Keys... keys)
    -> std::optional<decltype(convert(std::declval<PyObject*>()))> {
    std::optional<decltype(convert(std::declval<PyObject*>()))> out;
    (
        [&] {
            if (PyObject* v = get(dict, keys)) {
                auto x = convert(v);
                if (!out) out = std::move(x);
            }
        }(),
        ...);
    return out;
}
template <class... Keys>
std::optional<std::string> opt_text(PyObject* d, Keys... keys) { return first_of(d, to_text, keys...); }
template <class... Keys>
std::optional<bool> opt_flag(PyObject* d, Keys... keys) { return first_of(d, to_flag, keys...); }
template <class... Keys>
std::optional<double> opt_number(PyObject* d, Keys... keys) { return first_of(d, to_number, keys...); }
template <class... Keys>
std::optional<int32_t> opt_i32(PyObject* d, Keys... keys) { return first_of(d, to_i32, keys...); }
template <class... Keys>
std::optional<uint32_t> opt_u32(PyObject* d, Keys... keys) { return first_of(d, to_u32, keys...); }

// A text as a double-quoted literal for messages: backslash, double quote and control characters
// escaped, other non-printable characters as \u{...}.
std::string quoted(std::string_view utf8);

// A 0-based (row, col) key: a 2-tuple, or any other sequence but a str, of two unsigned 32-bit
// integers. Anything else raises ValueError "formula key must be (row, col) 0-based".
std::pair<uint32_t, uint32_t> extract_row_col(PyObject* key);

// Refuses a 1-based row or column outside the grid with ValueError naming where it came from,
// e.g. "row_dims 'row' 0 is outside the sheet (1 to 1048576)".
void check_row(uint32_t row, std::string_view where, std::string_view key);
void check_col(uint32_t col, std::string_view where, std::string_view key);
// The same for a 0-based position, before one is added (so the top of the 32-bit range cannot
// wrap).
void check_row0(uint32_t row, std::string_view where, std::string_view key);
void check_col0(uint32_t col, std::string_view where, std::string_view key);

}  // namespace tavro::turbo::write::python
