#pragma once
// The one conversion of a workbook argument shared by the readers: a path (str or os.PathLike),
// the workbook's contents (any bytes-like object) or a binary file object, turned into the
// workbook's bytes. A path is read with the interpreter lock released, and a file that cannot be
// read raises the matching OSError subclass naming it, the same way for every function.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "error/python_error.hpp"
#include "py/args.hpp"

namespace tavro::turbo::python {

struct WorkbookBytes {
    std::optional<std::string> path;  // when a path was given: names the file in errors
    std::shared_ptr<const std::vector<uint8_t>> bytes;

    Bytes view() const { return Bytes(bytes->data(), bytes->size()); }
    const std::string* name() const { return path ? &*path : nullptr; }
};

// The bytes of a source already converted by py::source_arg.
WorkbookBytes workbook_bytes(py::Source source);

// Argument `param` of `function`: raises TypeError for anything but a path, bytes-like object
// or binary file object, and the OSError subclass (errno and filename set) for an unreadable
// file.
WorkbookBytes workbook_bytes(const char* function, const char* param, PyObject* o);

// Runs `work(bytes)` (returning an error::Result) with the interpreter lock released and gives
// back its value; a failure is raised as ArrowError, naming the file when a path was given. The
// bytes are let go before the lock is taken back.
template <class Work>
auto run_unlocked(WorkbookBytes workbook, Work&& work) {
    auto result = [&] {
        py::AllowThreads unlocked;
        auto r = work(workbook.view());
        workbook.bytes.reset();
        return r;
    }();
    if (!result) turbo_err_to_py(result.error(), workbook.name());
    return std::move(*result);
}

}  // namespace tavro::turbo::python
