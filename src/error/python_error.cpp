#include "error/python_error.hpp"

namespace tavro::error {

namespace {

struct ClassInfo {
    const char* name;
    const char* doc;
};

constexpr ClassInfo CLASSES[] = {
    {"TavroError", "The base class for all tavro errors"},
    {"UnsupportedColumnTypeCombinationError", "Column contains an unsupported type combination"},
    {"CannotRetrieveCellDataError", "Data for a given cell cannot be retrieved"},
    {"QuilletCellError", "quillet returned an error regarding the content of the cell"},
    {"QuilletError", "Generic quillet error"},
    {"SheetNotFoundError", "Sheet was not found"},
    {"ColumnNotFoundError", "Column was not found"},
    {"ArrowError", "Generic arrow error"},
    {"InvalidParametersError", "Provided parameters are invalid"},
    {"InvalidColumnError", "Column is invalid"},
};
static_assert(std::size(CLASSES) == static_cast<size_t>(ExcClass::Count));

py::OnceObject g_classes[static_cast<size_t>(ExcClass::Count)];

}  // namespace

const char* exc_class_name(ExcClass c) { return CLASSES[static_cast<int>(c)].name; }

PyObject* exception_class(ExcClass c) {
    const auto idx = static_cast<size_t>(c);
    return g_classes[idx].get([&]() -> PyObject* {
        PyObject* base = PyExc_Exception;
        if (c != ExcClass::TavroError) {
            base = exception_class(ExcClass::TavroError);
            if (!base) return nullptr;
        }
        std::string qualified = std::string("_tavro.") + CLASSES[idx].name;
        return PyErr_NewExceptionWithDoc(qualified.c_str(), CLASSES[idx].doc, base, nullptr);
    });
}

ExcClass exc_class_of(const TavroErrorKind& k) {
    constexpr ExcClass by_index[] = {
        ExcClass::UnsupportedColumnTypeCombinationError,
        ExcClass::CannotRetrieveCellDataError,
        ExcClass::QuilletCellError,
        ExcClass::QuilletError,
        ExcClass::SheetNotFoundError,
        ExcClass::ColumnNotFoundError,
        ExcClass::ArrowError,
        ExcClass::InvalidParametersError,
        ExcClass::InvalidColumnError,
        ExcClass::ArrowError,  // the generic kind has no class of its own
    };
    static_assert(std::size(by_index) == std::variant_size_v<TavroErrorKind>);
    return by_index[k.index()];
}

void raise(TavroError e) {
    std::string message = e.message();
    PyObject* cls = exception_class(exc_class_of(e.kind));
    if (!cls) throw py::Panic("Failed to initialize new exception type.");
    py::Ref text = py::str(message);
    PyErr_SetObject(cls, text.get());
    throw py::PyErrAlreadySet{};
}

}  // namespace tavro::error

namespace tavro::turbo::python {

void turbo_err_to_py(const turbo::error::TurboError& e) {
    tavro::error::raise(tavro::error::TavroError{tavro::error::kind::Generic{e.to_string()}, {}});
}

}  // namespace tavro::turbo::python
