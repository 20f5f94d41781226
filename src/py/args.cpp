#include "py/args.hpp"

namespace tavro::py {

namespace {

std::string plural(size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

const char* accepted_text(Accepts a) {
    switch (a) {
        case Accepts::Any: return "any object";
        case Accepts::Str: return "str";
        case Accepts::StrOrNone: return "str or None";
        case Accepts::Int64:
        case Accepts::UInt32: return "int";
        case Accepts::Path: return "str or os.PathLike";
    }
    throw Panic("argument kind out of range");
}

// Whether `o` is of the accepted kind; an Int64 value is converted on the way.
bool accept(const char* function, const Param& p, Arg& arg) {
    PyObject* o = arg.object;
    switch (p.accepts) {
        case Accepts::Any: return true;
        case Accepts::Str: return PyUnicode_Check(o);
        case Accepts::StrOrNone: return o == Py_None || PyUnicode_Check(o);
        case Accepts::Path: arg.path = fs_path(o); return arg.path.has_value();
        case Accepts::Int64:
        case Accepts::UInt32: {
            // Integers and objects that declare themselves integers (__index__); never floats.
            if (!PyIndex_Check(o)) return false;
            Ref as_int = check(Ref::steal(PyNumber_Index(o)));
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(as_int.get(), &overflow);
            if (v == -1 && PyErr_Occurred()) throw PyErrAlreadySet{};
            if (overflow)
                raise(PyExc_OverflowError, std::string(function) + "() argument '" + p.name +
                                               "' does not fit in a 64-bit signed integer");
            if (p.accepts == Accepts::UInt32 && (v < 0 || v > 0xFFFFFFFFLL))
                raise(PyExc_OverflowError, std::string(function) + "() argument '" + p.name +
                                               "' does not fit in a 32-bit unsigned integer");
            arg.int64 = v;
            return true;
        }
    }
    throw Panic("argument kind out of range");
}

// The slot of the parameter named by the keyword `key`, or params.size().
size_t find_param(std::span<const Param> params, PyObject* key) {
    for (size_t i = 0; i < params.size(); ++i) {
        // Compares without encoding the key, so an unencodable key is simply unknown.
        if (PyUnicode_CompareWithASCIIString(key, params[i].name) == 0) return i;
    }
    return params.size();
}

}  // namespace

void parse_args(const char* function, std::span<const Param> params, PyObject* args, PyObject* kwargs,
                std::span<Arg> out) {
    if (out.size() != params.size()) throw Panic("argument slots do not match the parameters");
    size_t positional = 0;
    for (const Param& p : params) {
        if (p.keyword_only) continue;
        if (positional != static_cast<size_t>(&p - params.data()))
            throw Panic("a positional parameter follows a keyword-only one");
        ++positional;
    }

    const Py_ssize_t given = args ? PyTuple_Size(args) : 0;
    if (given < 0) throw PyErrAlreadySet{};
    const auto nargs = static_cast<size_t>(given);
    if (nargs > positional) {
        std::string text = std::string(function) + "() takes ";
        text += positional == 0 ? std::string("no positional arguments")
                                : "at most " + plural(positional, "positional argument");
        raise(PyExc_TypeError, text + " (" + std::to_string(nargs) + " given)");
    }
    for (size_t i = 0; i < nargs; ++i) out[i].object = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));

    if (kwargs) {
        PyObject *key = nullptr, *value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) raise(PyExc_TypeError, "keywords must be strings");
            const size_t i = find_param(params, key);
            if (i == params.size()) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
                throw PyErrAlreadySet{};
            }
            if (out[i].object)
                raise(PyExc_TypeError, std::string("argument for ") + function + "() given by name ('" +
                                           params[i].name + "') and position (" + std::to_string(i + 1) + ")");
            out[i].object = value;
        }
    }

    for (size_t i = 0; i < params.size(); ++i) {
        const Param& p = params[i];
        if (!out[i].object) {
            if (!p.required) continue;
            if (p.keyword_only)
                raise(PyExc_TypeError,
                      std::string(function) + "() missing required keyword-only argument '" + p.name + "'");
            raise(PyExc_TypeError, std::string(function) + "() missing required argument '" + p.name + "' (pos " +
                                       std::to_string(i + 1) + ")");
        }
        if (!accept(function, p, out[i]))
            raise(PyExc_TypeError, std::string(function) + "() argument '" + p.name + "' must be " +
                                       accepted_text(p.accepts) + ", not " + type_name(out[i].object));
    }
}

std::string Arg::str() const { return path ? *path : to_utf8(object); }

std::optional<std::string> Arg::opt_str() const {
    if (!object || object == Py_None) return std::nullopt;
    return str();
}

std::optional<std::string> fs_path(PyObject* o) {
    if (PyUnicode_Check(o)) return to_utf8(o);
    if (PyBytes_Check(o)) return std::nullopt;  // bytes are contents, never a path, for us
    Ref has = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__fspath__"));
    if (!has) {
        PyErr_Clear();
        return std::nullopt;
    }
    Ref p = check(Ref::steal(PyOS_FSPath(o)));
    if (PyUnicode_Check(p.get())) return to_utf8(p.get());
    char* data = nullptr;
    Py_ssize_t len = 0;
    check_status(PyBytes_AsStringAndSize(p.get(), &data, &len));
    return std::string(data, static_cast<size_t>(len));
}

namespace {

// A copy of the contents of bytes, bytearray or memoryview, or nullopt for anything else (the
// stable ABI we build against has no buffer protocol, so bytes() makes the copy).
std::optional<std::vector<uint8_t>> buffer_copy(PyObject* o) {
    const bool bytes_like = PyBytes_Check(o) || PyByteArray_Check(o) ||
                            PyObject_TypeCheck(o, &PyMemoryView_Type);
    if (!bytes_like) return std::nullopt;
    Ref b = check(Ref::steal(PyObject_Bytes(o)));
    char* data = nullptr;
    Py_ssize_t len = 0;
    check_status(PyBytes_AsStringAndSize(b.get(), &data, &len));
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + len);
}

bool has_method(PyObject* o, const char* name) {
    Ref m = Ref::steal(PyObject_GetAttrString(o, name));
    if (!m) {
        PyErr_Clear();
        return false;
    }
    return PyCallable_Check(m.get()) != 0;
}

}  // namespace

Source source_arg(const char* function, const char* param, PyObject* o, PyObject* type_error) {
    Source s;
    if ((s.path = fs_path(o))) return s;
    if (auto copy = buffer_copy(o)) {
        s.bytes = std::move(*copy);
        return s;
    }
    if (has_method(o, "read")) {
        Ref data = check(Ref::steal(PyObject_CallMethod(o, "read", nullptr)));
        if (auto copy = buffer_copy(data.get())) {
            s.bytes = std::move(*copy);
            return s;
        }
        raise(PyExc_TypeError, std::string(function) + "() argument '" + param +
                                   "': read() must return bytes, not " + type_name(data.get()) +
                                   " (open the file in binary mode, 'rb')");
    }
    raise(type_error ? type_error : PyExc_TypeError, std::string(function) + "() argument '" + param +
                               "' must be str, os.PathLike, bytes-like or a binary file object, not " +
                               type_name(o));
}

bool is_file_object(PyObject* o) { return !PyUnicode_Check(o) && has_method(o, "write"); }

void write_to_file_object(PyObject* file, const uint8_t* data, size_t size) {
    size_t done = 0;
    do {
        // A fresh bytes object per call: the writer may keep what it was given.
        Ref chunk = check(Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data) + done,
                                                               static_cast<Py_ssize_t>(size - done))));
        Ref n = check(Ref::steal(PyObject_CallMethod(file, "write", "O", chunk.get())));
        if (n.get() == Py_None) return;  // unbuffered raw files may say nothing; buffered ones take it all
        const Py_ssize_t wrote = PyLong_AsSsize_t(n.get());
        if (wrote == -1 && PyErr_Occurred()) throw PyErrAlreadySet{};
        if (wrote <= 0) raise(PyExc_OSError, "write() to the target file object wrote nothing");
        done += static_cast<size_t>(wrote) > size - done ? size - done : static_cast<size_t>(wrote);
    } while (done < size);
}

std::string type_name(PyObject* o) {
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__"));
    if (name && PyUnicode_Check(name.get())) return to_utf8(name.get());
    PyErr_Clear();
    return "object";
}

}  // namespace tavro::py
