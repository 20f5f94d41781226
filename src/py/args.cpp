#include "py/args.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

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
    // Held before anything below can run Python code: a caller's own keyword dict may be passed
    // through as it is, and code run while an argument is read could empty it.
    for (Arg& a : out) a.held = Ref::borrow(a.object);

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

namespace {

// The bytes of a file-system path as the operating system takes them: a str encoded by the
// file-system encoding with its error handler (what os.fsencode does, so a name holding bytes
// that are not UTF-8 round-trips), bytes as they are. A NUL byte would cut the name short and
// open another file: refused as open() refuses it.
std::string path_bytes(PyObject* o) {
    Ref encoded;
    if (PyUnicode_Check(o)) {
        encoded = check(Ref::steal(PyUnicode_EncodeFSDefault(o)));
        o = encoded.get();
    }
    char* data = nullptr;
    Py_ssize_t len = 0;
    check_status(PyBytes_AsStringAndSize(o, &data, &len));
    std::string path(data, static_cast<size_t>(len));
    if (path.find('\0') != std::string::npos) raise(PyExc_ValueError, "embedded null byte");
    return path;
}

}  // namespace

std::optional<std::string> fs_path(PyObject* o, bool bytes_are_paths) {
    if (PyUnicode_Check(o)) return path_bytes(o);
    if (PyBytes_Check(o)) {
        // For a reader bytes are the workbook's contents; for a target they can only be a path.
        if (!bytes_are_paths) return std::nullopt;
        return path_bytes(o);
    }
    Ref has = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__fspath__"));
    if (!has) {
        PyErr_Clear();
        return std::nullopt;
    }
    Ref p = check(Ref::steal(PyOS_FSPath(o)));
    return path_bytes(p.get());
}

namespace {

// PyMemoryView_FromMemory's flag for a writable view: a constant of the stable ABI that its
// headers name only from 3.11 on.
#ifdef PyBUF_WRITE
constexpr int WRITABLE = PyBUF_WRITE;
#else
constexpr int WRITABLE = 0x200;
#endif

}  // namespace

// A C-contiguous buffer is copied as it lies in memory, any other in C order of its items, as
// bytes() of it does. (The stable ABI we build against has no buffer API of its own: memoryview
// does the work.)

std::optional<std::vector<uint8_t>> buffer_bytes(PyObject* o) {
    if (PyBytes_Check(o)) {
        const auto* p = reinterpret_cast<const uint8_t*>(PyBytes_AsString(o));
        return std::vector<uint8_t>(p, p + PyBytes_Size(o));
    }
    if (PyUnicode_Check(o)) return std::nullopt;
    Ref view = Ref::steal(PyMemoryView_FromObject(o));
    if (!view) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw PyErrAlreadySet{};
        PyErr_Clear();  // exports no buffer
        return std::nullopt;
    }
    Ref nbytes = check(Ref::steal(PyObject_GetAttrString(view.get(), "nbytes")));
    const Py_ssize_t size = PyLong_AsSsize_t(nbytes.get());
    if (size < 0) throw PyErrAlreadySet{};
    // One copy, straight into our vector, when the buffer is C-contiguous bytes to memoryview.
    Ref flat = Ref::steal(PyObject_CallMethod(view.get(), "cast", "s", "B"));
    if (flat) {
        std::vector<uint8_t> out(static_cast<size_t>(size));
        if (size == 0) return out;
        Ref into = check(Ref::steal(PyMemoryView_FromMemory(reinterpret_cast<char*>(out.data()), size, WRITABLE)));
        Ref all = check(Ref::steal(PySlice_New(nullptr, nullptr, nullptr)));
        check_status(PyObject_SetItem(into.get(), all.get(), flat.get()));
        return out;
    }
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError))
        throw PyErrAlreadySet{};
    PyErr_Clear();  // not C-contiguous, or items of a format memoryview cannot cast: bytes() copies
    Ref b = check(Ref::steal(PyObject_Bytes(view.get())));
    const auto* p = reinterpret_cast<const uint8_t*>(PyBytes_AsString(b.get()));
    return std::vector<uint8_t>(p, p + PyBytes_Size(b.get()));
}

namespace {

bool has_method(PyObject* o, const char* name) {
    Ref m = Ref::steal(PyObject_GetAttrString(o, name));
    if (!m) {
        PyErr_Clear();
        return false;
    }
    return PyCallable_Check(m.get()) != 0;
}

// Raises BlockingIOError as a buffered file does when its raw file would block.
[[noreturn]] void raise_blocking(const std::string& message, size_t written) {
    Ref e = check(Ref::steal(PyObject_CallFunction(PyExc_BlockingIOError, "isn", EAGAIN, message.c_str(),
                                                   static_cast<Py_ssize_t>(written))));
    PyErr_SetObject(PyExc_BlockingIOError, e.get());
    throw PyErrAlreadySet{};
}

}  // namespace

Source source_arg(const char* function, const char* param, PyObject* o, PyObject* type_error) {
    Source s;
    if ((s.path = fs_path(o))) return s;
    if (auto copy = buffer_bytes(o)) {
        s.bytes = std::move(*copy);
        return s;
    }
    if (has_method(o, "read")) {
        Ref data = check(Ref::steal(PyObject_CallMethod(o, "read", nullptr)));
        // A raw file in non-blocking mode says None when no bytes are ready: what was read
        // would not be the workbook.
        if (data.get() == Py_None)
            raise_blocking(std::string(function) + "() argument '" + param +
                               "': read() returned None (no data ready on a non-blocking file)",
                           0);
        if (auto copy = buffer_bytes(data.get())) {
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

bool is_file_object(PyObject* o) { return !PyUnicode_Check(o) && !PyBytes_Check(o) && has_method(o, "write"); }

namespace {

// Waits until the file descriptor of `file` takes more bytes, the interpreter lock released in
// short slices so that a signal (Ctrl-C) still ends the wait. False when `file` has no
// descriptor to wait on.
bool wait_writable(PyObject* file) {
    Ref no = Ref::steal(PyObject_CallMethod(file, "fileno", nullptr));
    if (!no) {
        PyErr_Clear();
        return false;
    }
    const long fd = PyLong_AsLong(no.get());
    if (fd < 0 || fd > INT_MAX) {
        PyErr_Clear();
        return false;
    }
    for (;;) {
        pollfd p{static_cast<int>(fd), POLLOUT, 0};
        int ready = 0;
        {
            AllowThreads unlocked;
            ready = ::poll(&p, 1, 100);
        }
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        check_status(PyErr_CheckSignals());
    }
}

}  // namespace

void write_to_file_object(PyObject* file, const uint8_t* data, size_t size) {
    // Bytes go out in pieces of at most this many, each a fresh bytes object (the writer may keep
    // what it was given), so that a file taking a little at a time costs no copy of the rest.
    constexpr size_t PIECE = size_t{64} << 10;
    size_t done = 0;
    while (done < size) {
        check_status(PyErr_CheckSignals());  // a write to a slow file object stops on Ctrl-C
        const size_t ask = std::min(PIECE, size - done);
        Ref piece = check(Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data) + done,
                                                               static_cast<Py_ssize_t>(ask))));
        Ref n = check(Ref::steal(PyObject_CallMethod(file, "write", "O", piece.get())));
        if (n.get() == Py_None) {
            // A raw file that would block wrote nothing: wait until it takes bytes again and
            // retry, as the callers of a raw file must; one that cannot be waited on stops.
            if (wait_writable(file)) continue;
            raise_blocking("write() to the target file object returned None (it would block) after " +
                               std::to_string(done) + " of " + std::to_string(size) +
                               " bytes; the file holds an incomplete package",
                           done);
        }
        if (!PyIndex_Check(n.get()))
            raise(PyExc_TypeError, "write() to the target file object must return an int or None, not " +
                                       type_name(n.get()));
        Ref as_int = check(Ref::steal(PyNumber_Index(n.get())));
        const Py_ssize_t wrote = PyNumber_AsSsize_t(as_int.get(), nullptr);  // clipped, never an error
        if (wrote < 0 || static_cast<size_t>(wrote) > ask)
            raise(PyExc_OSError, "write() to the target file object returned invalid length " +
                                     to_utf8(check(Ref::steal(PyObject_Str(as_int.get()))).get()) +
                                     " (should have been between 0 and " + std::to_string(ask) + ")");
        if (wrote == 0)
            raise(PyExc_OSError, "write() to the target file object wrote nothing after " + std::to_string(done) +
                                     " of " + std::to_string(size) + " bytes");
        done += static_cast<size_t>(wrote);
    }
    // A buffered writer may hold the last bytes back: flushing them here lets a failure (a full
    // disk) reach the caller of the write, not a later close().
    if (has_method(file, "flush")) check(Ref::steal(PyObject_CallMethod(file, "flush", nullptr)));
}

std::string type_name(PyObject* o) {
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__"));
    if (name && PyUnicode_Check(name.get())) return to_utf8(name.get());
    PyErr_Clear();
    return "object";
}

}  // namespace tavro::py
