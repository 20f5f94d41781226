// Test hook for the ZIP writers: writes an archive from a list of entries so that Python's
// zipfile and our readers can check it.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "error/python_error.hpp"
#include "py/py.hpp"
#include "turbo/write/zip/zip.hpp"

using namespace tavro;
namespace zip = tavro::turbo::write::zip;

namespace {

// Over a file sink: an all-zero chunk moves the position instead of writing, leaving a hole, so
// an entry of gigabytes of zeros costs no disk.
class HoleSink final : public zip::ByteSink {
public:
    explicit HoleSink(zip::FileSink& file) : file_(file) {}
    zip::Result<void> write(Bytes data) override {
        if (data.empty() || data[0] != 0 || std::memcmp(data.data(), data.data() + 1, data.size() - 1) != 0)
            return file_.write(data);
        TAVRO_ASSIGN_OR_RETURN(const uint64_t at, file_.position());
        return file_.seek(at + data.size());
    }
    zip::Result<uint64_t> position() override { return file_.position(); }
    zip::Result<void> seek(uint64_t pos) override { return file_.seek(pos); }

private:
    zip::FileSink& file_;
};

struct Item {
    std::string name;
    std::string data;
    unsigned long long zeros = 0;  // > 0: that many zero bytes, stored, streamed in chunks
    bool is_zeros = false;
};

template <class T>
T ok(zip::Result<T> r) {
    if (!r) turbo::python::turbo_err_to_py(r.error());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

std::vector<Item> parse_items(PyObject* list) {
    std::vector<Item> items;
    const Py_ssize_t n = PyList_Size(list);
    if (n < 0) throw py::PyErrAlreadySet{};
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* name = nullptr;
        PyObject* data = nullptr;
        if (!PyArg_ParseTuple(PyList_GetItem(list, i), "UO", &name, &data)) throw py::PyErrAlreadySet{};
        Item it;
        it.name = py::to_utf8(name);
        if (PyLong_Check(data)) {
            it.zeros = PyLong_AsUnsignedLongLong(data);
            if (PyErr_Occurred()) throw py::PyErrAlreadySet{};
            it.is_zeros = true;
        } else {
            char* p = nullptr;
            Py_ssize_t len = 0;
            if (PyBytes_AsStringAndSize(data, &p, &len) != 0) throw py::PyErrAlreadySet{};
            it.data.assign(p, static_cast<size_t>(len));
        }
        items.push_back(std::move(it));
    }
    return items;
}

void stream_items(zip::ByteSink& sink, const std::vector<Item>& items) {
    zip::StreamingZipWriter w(sink);
    const std::string chunk(size_t{1} << 24, '\0');
    for (const Item& it : items) {
        ok(w.start_entry(it.name, it.is_zeros ? zip::METHOD_STORED : zip::METHOD_DEFLATE));
        for (unsigned long long left = it.zeros; left > 0;) {
            const size_t k = static_cast<size_t>(std::min<unsigned long long>(left, chunk.size()));
            ok(w.write_chunk(std::string_view(chunk).substr(0, k)));
            left -= k;
        }
        // Odd pieces, so entries span several chunks.
        for (size_t at = 0; at < it.data.size(); at += 4093)
            ok(w.write_chunk(std::string_view(it.data).substr(at, 4093)));
    }
    ok(std::move(w).finish());
}

}  // namespace

// zip_write(entries, path=None, streaming=False): entries is a list of (name, bytes), or of
// (name, int) for that many zero bytes (streaming only). Writes the archive to `path`, or returns
// it as bytes. A refused entry name raises ArrowError "tavro error: refused: ...".
PyObject* tavro_testhook_zip_write(PyObject*, PyObject* args) {
    return py::guard([&]() -> PyObject* {
        PyObject* list = nullptr;
        PyObject* path_obj = Py_None;
        int streaming = 0;
        if (!PyArg_ParseTuple(args, "O!|Op", &PyList_Type, &list, &path_obj, &streaming)) return nullptr;
        const std::vector<Item> items = parse_items(list);
        const bool to_file = path_obj != Py_None;
        const std::string path = to_file ? py::to_utf8(path_obj) : std::string();
        if (!streaming) {
            zip::ZipWriter w;
            for (const Item& it : items) {
                if (it.is_zeros) py::raise(PyExc_ValueError, "zero runs are streamed only");
                ok(w.add(it.name, std::string_view(it.data)));
            }
            std::string archive = std::move(w).finish();
            if (!to_file) return PyBytes_FromStringAndSize(archive.data(), static_cast<Py_ssize_t>(archive.size()));
            auto file = ok(zip::FileSink::create(path));
            ok(file->write(as_bytes(archive)));
            ok(file->close());
            Py_RETURN_NONE;
        }
        if (!to_file) {
            zip::StringSink sink;
            stream_items(sink, items);
            return PyBytes_FromStringAndSize(sink.bytes().data(), static_cast<Py_ssize_t>(sink.bytes().size()));
        }
        auto file = ok(zip::FileSink::create(path));
        HoleSink sink(*file);
        stream_items(sink, items);
        ok(file->close());
        Py_RETURN_NONE;
    });
}
