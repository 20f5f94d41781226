#pragma once
// The Python arguments of read_excel's loads, converted to their C++ values. Each conversion
// raises the Python exception itself: TypeError or OverflowError for the wrong Python type or an
// integer out of range, InvalidParametersError for values the module checks.
#include <optional>

#include "data/python/callables.hpp"
#include "py/args.hpp"
#include "py/py.hpp"
#include "types/dtype/dtype.hpp"
#include "types/excelreader/options.hpp"
#include "types/idx_or_name.hpp"

namespace tavro::types::excelreader::python {

// A non-negative int as an index, else a str as a name. Another int (a negative one) is an
// InvalidParametersError saying positions count from 0; any other type a TypeError naming what
// is taken. `what` says whether a sheet or a column is chosen, for the messages.
enum class Designates { Sheet, Column };
idx_or_name::IdxOrName idx_or_name_from_py(PyObject* o, Designates what = Designates::Sheet);

// The keyword-only parameters shared by load_sheet and load_table, after their first argument.
inline constexpr size_t LOAD_PARAM_COUNT = 12;
extern const py::Signature<LOAD_PARAM_COUNT> LOAD_SHEET_SIGNATURE;
extern const py::Signature<LOAD_PARAM_COUNT> LOAD_TABLE_SIGNATURE;

struct LoadArguments {
    LoadSheetOrTableOptions options;
    bool eager = false;
    data::python::HeldCallables callables;  // behind the skip_rows and use_columns predicates
};

// Every keyword converted, then checked (a sample size of 0, values beyond the grid).
LoadArguments load_arguments_from_py(const std::array<py::Arg, LOAD_PARAM_COUNT>& args);

// The `dtypes` option back as Python sees it: None, one dtype text, or a dict in entry order.
py::Ref dtypes_to_py(const std::optional<dtype::DTypes>& dtypes);

}  // namespace tavro::types::excelreader::python
