#pragma once
// The three write functions with their arguments already converted: each builds the model under
// the interpreter lock, runs the package writer with the lock released and returns its Python
// result (a new reference), or throws py::PyErrAlreadySet with the exception set.
#include <string>

#include "py/py.hpp"
#include "turbo/write/python/build.hpp"

namespace tavro::turbo::write::python {

// None; the package written to `path` (under a temporary name, renamed when complete).
PyObject* py_write_excel_turbo(const std::string& path, PyObject* sheets, const WriteOptions& options);
// The package as bytes.
PyObject* py_write_excel_turbo_bytes(PyObject* sheets, const WriteOptions& options);
// None; the package streamed entry by entry into `path`.
PyObject* py_write_excel_turbo_stream(const std::string& path, PyObject* sheets, const WriteOptions& options);

}  // namespace tavro::turbo::write::python
