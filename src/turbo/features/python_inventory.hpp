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
#include "turbo/fsio/fsio.hpp"

namespace tavro::turbo::features::python_inventory {

// The `path` argument of `function` (by position or keyword): a str or os.PathLike, the
// workbook's contents as bytes-like, or a binary file object; raises TypeError otherwise.
py::Source path_arg(const char* function, PyObject* args, PyObject* kwargs);

// The file's bytes, read with the interpreter lock released.
error::Result<std::vector<uint8_t>> read_unlocked(const std::string& path);

// Reads the file (unless its contents were given), then runs `work(bytes)` with the interpreter
// lock released; the bytes are freed before the lock is taken back. A failure of either is
// raised as ArrowError (and, for the file, the matching OSError).
template <class Work>
auto on_file(py::Source source, Work&& work) {
    auto bytes = source.path ? read_unlocked(*source.path) : error::Result<std::vector<uint8_t>>(std::move(source.bytes));
    if (!bytes) python::turbo_err_to_py(bytes.error(), &*source.path);
    auto result = [&] {
        py::AllowThreads unlocked;
        auto r = work(Bytes(*bytes));
        std::vector<uint8_t>().swap(*bytes);
        return r;
    }();
    if (!result) python::turbo_err_to_py(result.error(), source.path ? &*source.path : nullptr);
    return std::move(*result);
}

}  // namespace tavro::turbo::features::python_inventory
