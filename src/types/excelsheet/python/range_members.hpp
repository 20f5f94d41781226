#pragma once
// The Python members that the sheet and table objects share. `State` has a `borrow` flag, a
// `range` (the LoadedRange) and `name`; members that fill a cache take the object
// exclusively, the others share it.
#include "data/python/callables.hpp"
#include "data/python/pyarrow_io.hpp"
#include "py/args.hpp"
#include "py/values.hpp"
#include "types/excelreader/python/arguments.hpp"
#include "types/excelsheet/column_info/python/column_info_py.hpp"
#include "types/excelsheet/loaded_range.hpp"

namespace tavro::types::excelsheet::python {

template <class State>
State& state_of(PyObject* self) {
    return py::native<State>(self);
}

// A member's answer under the borrow it needs: shared to read, exclusive where the range fills a
// cache. `f(state)` gives the answer as an owned object.
enum class Borrow { Shared, Exclusive };

template <class State, Borrow B, class F>
PyObject* under_borrow(PyObject* self, F&& f) {
    return py::guard([&] {
        State& s = state_of<State>(self);
        if constexpr (B == Borrow::Exclusive) {
            auto held = s.borrow.exclusive();
            return f(s).release();
        } else {
            auto held = s.borrow.shared();
            return f(s).release();
        }
    });
}

// Garbage-collector support: the object keeps the callables of its skip_rows and use_columns.
template <class State>
void gc_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    py::native_dealloc<State>(self);
}

template <class State>
int gc_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    return data::python::traverse_callables(state_of<State>(self).callables, visit, arg);
}

template <class State>
int gc_clear(PyObject* self) {
    data::python::clear_callables(state_of<State>(self).callables);
    return 0;
}

// The slots and flags of a sheet or table class.
template <class State>
PyObject* make_range_class(const char* name, const char* doc, reprfunc repr, PyMethodDef* methods,
                           PyGetSetDef* getset) {
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_dealloc, reinterpret_cast<void*>(gc_dealloc<State>)},
        {Py_tp_traverse, reinterpret_cast<void*>(gc_traverse<State>)},
        {Py_tp_clear, reinterpret_cast<void*>(gc_clear<State>)},
        {Py_tp_repr, reinterpret_cast<void*>(repr)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    PyType_Spec spec{name, sizeof(py::Native<State>), 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    return PyType_FromSpec(&spec);
}

template <class State>
PyObject* get_name(PyObject* self, void*) {
    return under_borrow<State, Borrow::Shared>(self, [](State& s) { return py::str(s.name); });
}

template <class State>
PyObject* get_width(PyObject* self, void*) {
    return under_borrow<State, Borrow::Exclusive>(self, [](State& s) { return py::integer(s.range.width()); });
}

template <class State>
PyObject* get_total_height(PyObject* self, void*) {
    return under_borrow<State, Borrow::Exclusive>(self, [](State& s) { return py::integer(s.range.total_height()); });
}

template <class State>
PyObject* get_offset(PyObject* self, void*) {
    return under_borrow<State, Borrow::Shared>(self, [](State& s) { return py::integer(s.range.offset()); });
}

// The dtypes the conversions give: a guess that later rows do not fit shows widened.
template <class State>
PyObject* get_selected_columns(PyObject* self, void*) {
    return py::guard([&] {
        State& s = state_of<State>(self);
        auto held = s.borrow.exclusive();
        data::python::CallbackScope callbacks;  // a skip_rows callable is asked for the rows
        auto columns = data::python::value_or_raise(s.range.settled_columns());
        return column_info::python::column_infos_to_py(columns).release();
    });
}

template <class State>
PyObject* get_specified_dtypes(PyObject* self, void*) {
    return under_borrow<State, Borrow::Shared>(self, [](State& s) { return excelreader::python::dtypes_to_py(s.range.options().dtypes); });
}

template <class State>
PyObject* available_columns(PyObject* self, PyObject*) {
    return py::guard([&] {
        State& s = state_of<State>(self);
        auto held = s.borrow.exclusive();
        data::python::CallbackScope callbacks;
        auto columns = data::python::value_or_raise(s.range.available_columns());
        return column_info::python::column_infos_to_py(columns).release();
    });
}

// The schema of the batch the stream and the array export, so the three never disagree: its
// types follow the widened dtypes and a field is nullable where its column holds a null. The
// widening warning is left to the export that hands out the data.
template <class State>
PyObject* arrow_c_schema(PyObject* self, PyObject*) {
    return py::guard([&] {
        State& s = state_of<State>(self);
        auto held = s.borrow.shared();
        data::python::CallbackScope callbacks;
        std::vector<data::DTypePromotion> promotions;
        auto batch = s.record_batch(promotions);
        if (!batch) {
            batch.error().context.push_back("could not create RecordBatch from " + s.label());
            data::python::raise_error(std::move(batch).error());
        }
        return data::python::schema_capsule(batch->schema()).release();
    });
}

// Builds the batch holding the lock, warns about widened columns and hands it to `to_capsules`
// with the requested schema (optional although the protocol passes it: some consumers, polars,
// call without it).
template <class State, class ToCapsules>
PyObject* export_batch(PyObject* self, const py::Signature<1>& signature, PyObject* args, PyObject* kwargs,
                       ToCapsules&& to_capsules) {
    return py::guard([&] {
        const auto [requested] = signature.parse(args, kwargs);
        State& s = state_of<State>(self);
        auto held = s.borrow.shared();
        data::python::CallbackScope callbacks;
        std::vector<data::DTypePromotion> promotions;
        auto batch = s.record_batch(promotions);
        data::python::warn_dtype_promotions(promotions, s.label());
        if (!batch) {
            batch.error().context.push_back("could not create RecordBatch from " + s.label());
            data::python::raise_error(std::move(batch).error());
        }
        return to_capsules(std::move(*batch), requested.object).release();
    });
}

template <class State>
PyObject* arrow_c_array(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const py::Signature<1> signature{"__arrow_c_array__", {{{"requested_schema", false, false}}}};
    return export_batch<State>(self, signature, args, kwargs, [](auto&& batch, PyObject* requested) {
        return data::python::record_batch_capsules(batch, requested);
    });
}

// The same batch as a one-batch stream, for consumers that take streams (polars, DuckDB).
template <class State>
PyObject* arrow_c_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const py::Signature<1> signature{"__arrow_c_stream__", {{{"requested_schema", false, false}}}};
    return export_batch<State>(self, signature, args, kwargs, [](auto&& batch, PyObject* requested) {
        return data::python::record_batch_stream_capsule(std::move(batch), requested);
    });
}

#define TAVRO_RANGE_GETSET(State)                                                                        \
    {"name", get_name<State>, nullptr, "`str`. The sheet's or table's name", nullptr},                                                \
        {"width", get_width<State>, nullptr, "`int`. The range's column count", nullptr},                                          \
        {"total_height", get_total_height<State>, nullptr, "`int`. The range's rows below the header row", nullptr},                            \
        {"offset", get_offset<State>, nullptr, "`int`. The first row that can be data: below the header, after skip_rows' count", nullptr},                                        \
        {"selected_columns", get_selected_columns<State>, nullptr, "`list[ColumnInfo]`. The columns read, with the dtypes the conversions give them (a guess widened where a later row needs it)", nullptr},                    \
        {"specified_dtypes", get_specified_dtypes<State>, nullptr, "The `dtypes` argument as given, or None", nullptr}

#define TAVRO_ARROW_CAPSULE_DOC                                                                          \
    "Export through the Arrow PyCapsule interface: the object can be passed to any Arrow consumer\n" \
    "that accepts objects implementing it."

#define TAVRO_RANGE_METHODS(State)                                                                       \
    {"available_columns", py::cfunc(available_columns<State>), METH_NOARGS, "available_columns($self)\n--\n\nEvery column of the range as ColumnInfo, selected or not."}, \
        {"__arrow_c_schema__", py::cfunc(arrow_c_schema<State>), METH_NOARGS,                            \
         "__arrow_c_schema__($self)\n--\n\n" TAVRO_ARROW_CAPSULE_DOC                                  \
         "\n\nThe schema is the one the stream and the array carry (widened types, a field nullable\n"     \
         "where its column holds a null), so the range is converted to learn it."},                                   \
        {"__arrow_c_array__", py::cfunc(arrow_c_array<State>), METH_VARARGS | METH_KEYWORDS,             \
         "__arrow_c_array__($self, requested_schema)\n--\n\n" TAVRO_ARROW_CAPSULE_DOC},                \
        {"__arrow_c_stream__", py::cfunc(arrow_c_stream<State>), METH_VARARGS | METH_KEYWORDS,           \
         "__arrow_c_stream__($self, requested_schema=None)\n--\n\n" TAVRO_ARROW_CAPSULE_DOC}

}  // namespace tavro::types::excelsheet::python
