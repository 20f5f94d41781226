#pragma once
// Plain C++ values to new Python objects, for the accessors that hand records to Python as
// lists and dicts. Every function returns a new reference or throws PyErrAlreadySet with the
// Python error set, so a builder never has to check results itself.
#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "py/py.hpp"

namespace tavro::py {

inline Ref none() { return Ref::borrow(Py_None); }
inline Ref boolean(bool b) { return Ref::borrow(b ? Py_True : Py_False); }
inline Ref real(double v) { return check(Ref::steal(PyFloat_FromDouble(v))); }

// Any integer type but bool (which would otherwise convert silently): the conversion is chosen
// by signedness, so every value of the type arrives exactly.
template <std::integral T>
    requires(!std::same_as<T, bool>)
Ref integer(T v) {
    if constexpr (std::is_signed_v<T>)
        return check(Ref::steal(PyLong_FromLongLong(static_cast<long long>(v))));
    else
        return check(Ref::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v))));
}

// The Python form of one plain value: bool, integer, floating point or text.
template <class T>
Ref value(const T& v) {
    if constexpr (std::same_as<T, bool>)
        return boolean(v);
    else if constexpr (std::integral<T>)
        return integer(v);
    else if constexpr (std::floating_point<T>)
        return real(static_cast<double>(v));
    else
        return str(v);
}

// An absent value is None; a present one is value(v), or convert(v) for a record.
template <class T>
Ref opt(const std::optional<T>& v) {
    return v ? value(*v) : none();
}
template <class T, class Convert>
Ref opt(const std::optional<T>& v, Convert&& convert) {
    return v ? convert(*v) : none();
}

// A dict filled key by key. Python dicts iterate in insertion order, so the order of the `set`
// calls is the key order callers see.
class Dict {
public:
    Dict() : d_(check(Ref::steal(PyDict_New()))) {}
    Dict& set(const char* key, const Ref& value) {
        check_status(PyDict_SetItemString(d_.get(), key, value.get()));
        return *this;
    }
    // For keys that are documented as "only when present": an absent value leaves the key out.
    Dict& set_if(const char* key, const std::optional<std::string>& value) {
        if (value) set(key, str(*value));
        return *this;
    }
    Ref done() { return std::move(d_); }

private:
    Ref d_;
};

inline Ref new_list() { return check(Ref::steal(PyList_New(0))); }
inline void append(const Ref& list, const Ref& item) { check_status(PyList_Append(list.get(), item.get())); }

// A list of `convert(item)` for every item, in order.
template <class T, class Convert>
Ref list_of(const std::vector<T>& items, Convert&& convert) {
    Ref list = new_list();
    for (const auto& item : items) append(list, convert(item));
    return list;
}

inline Ref str_list(const std::vector<std::string>& items) {
    return list_of(items, [](const std::string& s) { return str(s); });
}

// None for an absent list (a feature that was not loaded), else list_of.
template <class T, class Convert>
Ref opt_list(const std::optional<std::vector<T>>& items, Convert&& convert) {
    return items ? list_of(*items, std::forward<Convert>(convert)) : none();
}

}  // namespace tavro::py
