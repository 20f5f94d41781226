#include "turbo/python/python_source.hpp"

#include <utility>

#include "error/python_error.hpp"
#include "turbo/fsio/fsio.hpp"

namespace tavro::turbo::python {

WorkbookBytes workbook_bytes(py::Source source) {
    WorkbookBytes out;
    if (!source.path) {
        out.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(source.bytes));
        return out;
    }
    out.path = std::move(source.path);
    error::Result<std::vector<uint8_t>> read = std::vector<uint8_t>{};
    {
        py::AllowThreads unlocked;
        read = fsio::read_file(*out.path);
    }
    if (!read) turbo_err_to_py(read.error(), &*out.path);
    out.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*read));
    return out;
}

WorkbookBytes workbook_bytes(const char* function, const char* param, PyObject* o) {
    return workbook_bytes(py::source_arg(function, param, o));
}

}  // namespace tavro::turbo::python
