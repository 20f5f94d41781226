#pragma once
// One keyword-argument parser for every Python entry point that takes arguments. A function
// declares its parameters once, as a table, and the parser produces the usual CPython errors
// from it, worded the same way for every function:
//   f() takes at most 2 positional arguments (3 given)
//   f() got an unexpected keyword argument 'y'
//   argument for f() given by name ('x') and position (1)
//   f() missing required argument 'x' (pos 1)
//   f() argument 'password' must be str or None, not int
//   f() argument 'n' does not fit in a 64-bit signed integer        (OverflowError)
//   f() argument 'row' does not fit in a 32-bit unsigned integer    (OverflowError)
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "py/py.hpp"

namespace tavro::py {

// What a parameter accepts. Any leaves the checking to the function (an int-or-str selector).
// Path takes str or any os.PathLike (its __fspath__, str or bytes; `~` is not expanded, as in
// `open`); the converted text is what str() gives.
enum class Accepts : uint8_t { Any, Str, StrOrNone, Int64, UInt32, Path };

struct Param {
    const char* name;
    bool keyword_only = false;  // keyword-only parameters follow every positional one
    bool required = true;
    Accepts accepts = Accepts::Any;
};

// One parsed argument. `object` is null when an optional argument was not given and stays valid
// while the Arg lives (`held` owns it); `int64` holds the value of an Int64 or UInt32 parameter.
struct Arg {
    PyObject* object = nullptr;
    int64_t int64 = 0;
    std::optional<std::string> path;  // the file-system text of a Path parameter
    Ref held;

    bool given() const { return object != nullptr; }
    bool is_none() const { return object == Py_None; }
    // The UTF-8 text of a Str argument (throws PyErrAlreadySet when it cannot be encoded).
    std::string str() const;
    // None or absent as nullopt, otherwise str().
    std::optional<std::string> opt_str() const;
};

// Fills `out` (one slot per parameter, in order) from a METH_VARARGS | METH_KEYWORDS call, or
// sets the TypeError / OverflowError and throws PyErrAlreadySet. `function` names the callable
// in messages, without the parentheses.
void parse_args(const char* function, std::span<const Param> params, PyObject* args, PyObject* kwargs,
                std::span<Arg> out);

template <std::size_t N>
struct Signature {
    const char* function;
    std::array<Param, N> params;

    std::array<Arg, N> parse(PyObject* args, PyObject* kwargs) const {
        std::array<Arg, N> out{};
        parse_args(function, params, args, kwargs, out);
        return out;
    }
};

// The file-system path of a str or os.PathLike object as the bytes the operating system takes
// (os.fsencode's rule: names that are not UTF-8 round-trip), or nullopt when `o` is neither.
// A bytes object is a path only when `bytes_are_paths` (a write target); for a reader it is the
// workbook's contents. Raises ValueError("embedded null byte") for a path holding a NUL, and
// throws PyErrAlreadySet when __fspath__ itself fails.
std::optional<std::string> fs_path(PyObject* o, bool bytes_are_paths = false);

// A copy of the bytes of any object that exports a buffer (bytes, bytearray, memoryview,
// array.array, a NumPy array, mmap, ...), in C order of its items, or nullopt for an object that
// exports none.
std::optional<std::vector<uint8_t>> buffer_bytes(PyObject* o);

// What a reader was given: a path, or the workbook's contents (any object exporting a buffer is
// copied, binary file objects read to the end with read()).
struct Source {
    std::optional<std::string> path;
    std::vector<uint8_t> bytes;
};
// Raises TypeError (or `type_error` when given) naming `function` and `param` when `o` is none of str, os.PathLike,
// bytes-like, or an object with read() returning bytes-like.
Source source_arg(const char* function, const char* param, PyObject* o, PyObject* type_error = nullptr);

// Writes `data` to a binary file object through its write() method, looping on short writes.
// A write() that returns None wrote nothing (a raw file that would block): the file's descriptor
// is waited on and the write retried, or, without one, BlockingIOError says how much was
// written. A count that is negative or larger than asked raises OSError, as does a write()
// that takes nothing; a result other than an int raises TypeError. The file's flush() is called
// last, when it has one, and its error raised.
void write_to_file_object(PyObject* file, const uint8_t* data, size_t size);
// Whether `o` is a target file object (has write()) rather than a path (str, bytes, PathLike).
bool is_file_object(PyObject* o);

// "int" for 3: the __name__ of an object's type, for messages.
std::string type_name(PyObject* o);

}  // namespace tavro::py
