#include "python/docstrings.hpp"
#include "types/exceltable/python/table.hpp"

#include "error/python_error.hpp"
#include "python/surface.hpp"
#include "types/excelsheet/python/range_members.hpp"

namespace tavro::types::exceltable::python {

using namespace types::excelsheet::python;

namespace {

PyTable& table(PyObject* self) { return py::native<PyTable>(self); }

PyObject* get_sheet_name(PyObject* self, void*) {
    return py::guard([&] {
        PyTable& t = table(self);
        auto held = t.borrow.shared();
        return py::str(t.sheet_name).release();
    });
}

PyObject* get_limit(PyObject* self, void*) {
    return py::guard([&] {
        PyTable& t = table(self);
        auto held = t.borrow.shared();
        return py::integer(t.range.limit()).release();
    });
}

PyObject* get_height(PyObject* self, void*) {
    return py::guard([&] {
        PyTable& t = table(self);
        auto held = t.borrow.exclusive();
        return py::integer(t.range.window_height()).release();
    });
}

PyObject* to_arrow(PyObject* self, PyObject*) {
    return py::guard([&] {
        PyTable& t = table(self);
        auto held = t.borrow.shared();
        return table_to_pyarrow(t).release();
    });
}

PyObject* table_repr(PyObject* self) {
    return py::guard([&] {
        PyTable& t = table(self);
        auto held = t.borrow.shared();
        return py::str("ExcelTable<" + t.sheet_name + "/" + t.name + ">").release();
    });
}

PyGetSetDef g_getset[] = {
    TAVRO_RANGE_GETSET(PyTable),
    {"sheet_name", get_sheet_name, nullptr, "`str`. The name of the sheet holding the table", nullptr},
    {"limit", get_limit, nullptr, "`int`. One past the last row of the table's data", nullptr},
    {"height", get_height, nullptr, "`int`. The data rows read (n_rows applied)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef g_methods[] = {
    {"to_arrow", py::cfunc(to_arrow), METH_NOARGS, surface::doc::EXCEL_TABLE_TO_ARROW},
    TAVRO_RANGE_METHODS(PyTable),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

py::Ref make_table(ExcelTable&& t, data::python::HeldCallables callables) {
    return py::native_new<PyTable>(py::check(surface::excel_table_type()), std::move(t), std::move(callables));
}

py::Ref table_to_pyarrow(const PyTable& t) {
    data::python::CallbackScope callbacks;
    std::vector<data::DTypePromotion> promotions;
    auto batch = t.record_batch(promotions);
    try {
        data::python::warn_dtype_promotions(promotions, t.label());
    } catch (const py::PyErrAlreadySet&) {
        // A warning turned into an error is reported as the module's generic error.
        error::raise({error::kind::Generic{data::python::take_current_exception_text()}, {}});
    }
    if (!batch) {
        batch.error().context.push_back("could not create RecordBatch from " + t.label());
        data::python::raise_error(std::move(batch).error());
    }
    return data::python::record_batch_to_pyarrow_or_raise(
        std::move(*batch), "could not convert RecordBatch to pyarrow for " + t.label() + " in sheet \"" + t.sheet_name + "\"");
}

}  // namespace tavro::types::exceltable::python

namespace tavro::surface {

PyObject* excel_table_type() {
    static py::OnceObject once;
    return once.get([]() -> PyObject* {
        using namespace types::exceltable::python;
        return make_range_class<PyTable>("_tavro._ExcelTable", surface::doc::EXCEL_TABLE,
                                         table_repr, g_methods, g_getset);
    });
}

}  // namespace tavro::surface
