#pragma once
// Exception classes of the module and the conversions of failures into Python exceptions.
#include "error/error.hpp"
#include "py/py.hpp"
#include "turbo/error/error.hpp"

namespace tavro::error {

enum class ExcClass : int {
    TavroError = 0,
    UnsupportedColumnTypeCombinationError,
    CannotRetrieveCellDataError,
    QuilletCellError,
    QuilletError,
    SheetNotFoundError,
    ColumnNotFoundError,
    ArrowError,
    InvalidParametersError,
    InvalidColumnError,
    Count
};

const char* exc_class_name(ExcClass c);

// The class object, created once per process on first request (borrowed reference; null with
// an exception set if the interpreter refuses to create it).
PyObject* exception_class(ExcClass c);

// The exception class a kind is raised as.
ExcClass exc_class_of(const TavroErrorKind& k);

// Sets the Python exception for `e` and unwinds to the entry guard.
[[noreturn]] void raise(TavroError e);

}  // namespace tavro::error

namespace tavro::turbo::python {
// Every byte-level failure reaches Python as ArrowError "tavro error: {TurboError text}".
[[noreturn]] void turbo_err_to_py(const turbo::error::TurboError& e);
}  // namespace tavro::turbo::python
