#pragma once
// What the feature tools' bindings share: the one `path` argument, and running an engine over a
// file's bytes with the interpreter lock released.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "error/python_error.hpp"
#include "py/py.hpp"
#include "turbo/error/error.hpp"
#include "turbo/fsio/fsio.hpp"

namespace tavro::turbo::features::python_inventory {

// The `path` argument (a str, by position or keyword) of `function`; raises TypeError otherwise.
std::string path_arg(const char* function, PyObject* args, PyObject* kwargs);

// The file's bytes, read with the interpreter lock released.
error::Result<std::vector<uint8_t>> read_unlocked(const std::string& path);

// Reads the file, then runs `work(bytes)` with the interpreter lock released; the bytes are
// freed before the lock is taken back. A failure of either is raised as ArrowError.
template <class Work>
auto on_file(const std::string& path, Work&& work) {
    auto bytes = read_unlocked(path);
    if (!bytes) python::turbo_err_to_py(bytes.error());
    auto result = [&] {
        py::AllowThreads unlocked;
        auto r = work(Bytes(*bytes));
        std::vector<uint8_t>().swap(*bytes);
        return r;
    }();
    if (!result) python::turbo_err_to_py(result.error());
    return std::move(*result);
}

}  // namespace tavro::turbo::features::python_inventory
