#pragma once
// What the feature tools' bindings share: the one `path` argument, and running an engine over a
// file's bytes with the interpreter lock released.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "error/python_error.hpp"
#include "py/args.hpp"
#include "py/py.hpp"
#include "turbo/error/error.hpp"
#include "turbo/python/python_source.hpp"

namespace tavro::turbo::features::python_inventory {

// The `path` argument of `function` (by position or keyword): a str or os.PathLike, the
// workbook's contents as bytes-like, or a binary file object; raises TypeError otherwise.
py::Source path_arg(const char* function, PyObject* args, PyObject* kwargs);

// Reads the file (unless its contents were given), then runs `work(bytes)` with the interpreter
// lock released. A failure of either is raised as ArrowError (and, for the file, the matching
// OSError).
template <class Work>
auto on_file(py::Source source, Work&& work) {
    return python::run_unlocked(python::workbook_bytes(std::move(source)), std::forward<Work>(work));
}

}  // namespace tavro::turbo::features::python_inventory
