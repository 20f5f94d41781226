// Test-only companion module: reaches the error conversions, the entry guard and the logging
// bridge from Python before any real code path uses them. Never installed.
#include <string>
#include <thread>
#include <vector>

#include "error/python_error.hpp"
#include "log/log.hpp"
#include "log/python_bridge.hpp"
#include "pool/pool.hpp"
#include "py/args.hpp"
#include "py/values.hpp"

#include <memory>

using namespace tavro;

namespace {

error::TavroErrorKind make_kind(const std::string& kind, PyObject* payload) {
    namespace k = error::kind;
    auto text = [&] { return py::to_utf8(payload); };
    auto ion = [&]() -> error::IdxOrName {
        if (PyLong_Check(payload)) return error::IdxOrName::index(PyLong_AsLongLong(payload));
        return error::IdxOrName::name(text());
    };
    if (kind == "unsupported_column_type_combination") return k::UnsupportedColumnTypeCombination{text()};
    if (kind == "cannot_retrieve_cell_data") {
        unsigned long long row = 0, col = 0;
        if (!PyArg_ParseTuple(payload, "KK", &row, &col)) throw py::PyErrAlreadySet{};
        return k::CannotRetrieveCellData{row, col};
    }
    if (kind == "reader_cell_error") return k::ReaderCellError{text()};
    if (kind == "reader_error") return k::ReaderError{text()};
    if (kind == "sheet_not_found") return k::SheetNotFound{ion()};
    if (kind == "column_not_found") return k::ColumnNotFound{ion()};
    if (kind == "arrow") return k::ArrowError{text()};
    if (kind == "invalid_parameters") return k::InvalidParameters{text()};
    if (kind == "invalid_column") return k::InvalidColumn{text()};
    if (kind == "generic") return k::Generic{text()};
    py::raise(PyExc_ValueError, "unknown kind " + kind);
}

// raise_error(kind, payload, context) -> raises the module's exception for that error value.
PyObject* raise_error(PyObject*, PyObject* args) {
    return py::guard([&]() -> PyObject* {
        const char* kind = nullptr;
        PyObject* payload = nullptr;
        PyObject* context = nullptr;
        if (!PyArg_ParseTuple(args, "sOO", &kind, &payload, &context)) return nullptr;
        error::Result<int> r = error::fail(make_kind(kind, payload));
        Py_ssize_t n = PyList_Size(context);
        for (Py_ssize_t i = 0; i < n; ++i)
            r = error::ErrorContext::with_context(std::move(r), py::to_utf8(PyList_GetItem(context, i)));
        error::raise(std::move(r).error());
    });
}

PyObject* raise_turbo_error(PyObject*, PyObject* args) {
    return py::guard([&]() -> PyObject* {
        int kind = 0;
        const char* message = nullptr;
        if (!PyArg_ParseTuple(args, "is", &kind, &message)) return nullptr;
        turbo::python::turbo_err_to_py({static_cast<turbo::error::TurboError::Kind>(kind), message});
    });
}

PyObject* fail_internally(PyObject*, PyObject* args) {
    return py::guard([&]() -> PyObject* {
        const char* what = nullptr;
        if (!PyArg_ParseTuple(args, "s", &what)) return nullptr;
        if (std::string(what) == "alloc") throw std::bad_alloc();
        throw py::Panic(std::string("broken invariant: ") + what);
    });
}

// log_from_threads(level, target, message, threads): each new thread emits one record while the
// calling thread waits with the interpreter lock released.
PyObject* log_from_threads(PyObject*, PyObject* args) {
    return py::guard([&]() -> PyObject* {
        int level = 0, threads = 0;
        const char *target = nullptr, *message = nullptr;
        if (!PyArg_ParseTuple(args, "issi", &level, &target, &message, &threads)) return nullptr;
        std::string t = target, m = message;
        {
            py::AllowThreads nogil;
            std::vector<std::thread> pool;
            for (int i = 0; i < threads; ++i)
                pool.emplace_back([&, i] { log::emit(static_cast<log::Level>(level), t, m + " #" + std::to_string(i)); });
            for (auto& th : pool) th.join();
        }
        Py_RETURN_NONE;
    });
}

// set_thread_limit(n): caps the process-wide worker pool (shared with the real module, since the
// pool library is one shared object); 0 lifts the cap.
std::unique_ptr<pool::ScopedLimit> g_limit;
PyObject* set_thread_limit(PyObject*, PyObject* args) {
    return py::guard([&]() -> PyObject* {
        unsigned long n = 0;
        if (!PyArg_ParseTuple(args, "k", &n)) return nullptr;
        g_limit.reset();
        if (n) g_limit = std::make_unique<pool::ScopedLimit>(n);
        Py_RETURN_NONE;
    });
}

// The argument parser with every kind it accepts: probe(text, maybe=None, *, count=None, anything)
// returns what it parsed, so that the texts of its errors can be checked from Python.
PyObject* parse_probe(PyObject*, PyObject* args, PyObject* kwargs) {
    return py::guard([&]() -> PyObject* {
        static const py::Signature<4> signature{
            "probe",
            {{{"text", false, true, py::Accepts::Str},
              {"maybe", false, false, py::Accepts::StrOrNone},
              {"count", true, false, py::Accepts::Int64},
              {"anything", true, true, py::Accepts::Any}}}};
        const auto [text, maybe, count, anything] = signature.parse(args, kwargs);
        return py::Dict()
            .set("text", py::str(text.str()))
            .set("maybe", py::opt(maybe.opt_str()))
            .set("count", count.given() ? py::integer(count.int64) : py::none())
            .set("anything", py::Ref::borrow(anything.object))
            .done()
            .release();
    });
}

PyMethodDef g_methods[] = {
    {"parse_probe", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_probe)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"set_thread_limit", set_thread_limit, METH_VARARGS, nullptr},
    {"raise_error", raise_error, METH_VARARGS, nullptr},
    {"raise_turbo_error", raise_turbo_error, METH_VARARGS, nullptr},
    {"fail_internally", fail_internally, METH_VARARGS, nullptr},
    {"log_from_threads", log_from_threads, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int exec_hooks(PyObject*) {
    return py::guard_int([] {
        log::install_python_bridge();
        return 0;
    });
}

PyModuleDef_Slot g_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(exec_hooks)}, {0, nullptr}};
PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_tavro_testhooks", "", 0, g_methods, g_slots, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__tavro_testhooks(void) { return PyModuleDef_Init(&g_def); }
