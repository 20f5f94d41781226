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

#include "py/py.hpp"

namespace tavro::py {

// What a parameter accepts. Any leaves the checking to the function (an int-or-str selector).
enum class Accepts : uint8_t { Any, Str, StrOrNone, Int64, UInt32 };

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

// "int" for 3: the __name__ of an object's type, for messages.
std::string type_name(PyObject* o);

}  // namespace tavro::py
