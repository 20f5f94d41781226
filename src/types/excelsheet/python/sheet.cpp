#include "python/docstrings.hpp"
#include "types/excelsheet/python/sheet.hpp"

#include "python/surface.hpp"
#include "types/excelsheet/python/range_members.hpp"

namespace tavro::types::excelsheet::python {

namespace {

PySheet& sheet(PyObject* self) { return py::native<PySheet>(self); }

PyObject* get_height(PyObject* self, void*) {
    return py::guard([&] {
        PySheet& s = sheet(self);
        auto held = s.borrow.exclusive();
        data::python::CallbackScope callbacks;
        return py::integer(data::python::value_or_raise(s.range.height())).release();
    });
}

PyObject* get_visible(PyObject* self, void*) {
    return py::guard([&] {
        PySheet& s = sheet(self);
        auto held = s.borrow.shared();
        return py::str(visibility_text(s.visibility)).release();
    });
}

PyObject* to_arrow(PyObject* self, PyObject*) {
    return py::guard([&] {
        PySheet& s = sheet(self);
        auto held = s.borrow.shared();
        data::python::CallbackScope callbacks;
        std::vector<data::DTypePromotion> promotions;
        auto batch = [&] {
            py::AllowThreads nogil;
            return s.record_batch(promotions);
        }();
        return finish_sheet_conversion(std::move(batch), promotions, s.name).release();
    });
}

PyObject* to_arrow_with_errors(PyObject* self, PyObject*) {
    return py::guard([&] {
        PySheet& s = sheet(self);
        auto held = s.borrow.shared();
        data::python::CallbackScope callbacks;  // a skip_rows callable runs during the conversion
        auto converted = [&] {
            py::AllowThreads nogil;
            return s.range.record_batch_with_errors();
        }();
        if (!converted) {
            converted.error().context.push_back("could not create RecordBatch from " + s.label());
            data::python::raise_error(std::move(converted).error());
        }
        py::Ref batch = data::python::record_batch_to_pyarrow_or_raise(
            std::move(converted->batch), "could not convert RecordBatch to pyarrow for " + s.label());
        py::Ref errors = make_cell_errors(std::move(converted->errors));
        py::Ref pair = py::check(py::Ref::steal(PyTuple_New(2)));
        PyTuple_SetItem(pair.get(), 0, batch.release());
        PyTuple_SetItem(pair.get(), 1, errors.release());
        return pair.release();
    });
}

PyObject* sheet_repr(PyObject* self) {
    return py::guard([&] {
        PySheet& s = sheet(self);
        auto held = s.borrow.shared();
        return py::str("ExcelSheet<" + s.name + ">").release();
    });
}

PyGetSetDef g_getset[] = {
    TAVRO_RANGE_GETSET(PySheet),
    {"height", get_height, nullptr, "`int`. The data rows read (skip_rows and n_rows applied)", nullptr},
    {"visible", get_visible, nullptr, "`str`. \"visible\", \"hidden\" or \"veryhidden\"", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef g_methods[] = {
    {"to_arrow", py::cfunc(to_arrow), METH_NOARGS, surface::doc::EXCEL_SHEET_TO_ARROW},
    {"to_arrow_with_errors", py::cfunc(to_arrow_with_errors), METH_NOARGS, surface::doc::EXCEL_SHEET_TO_ARROW_WITH_ERRORS},
    TAVRO_RANGE_METHODS(PySheet),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

py::Ref make_sheet(ExcelSheet&& s, data::python::HeldCallables callables) {
    return py::native_new<PySheet>(py::check(surface::excel_sheet_type()), std::move(s), std::move(callables));
}

py::Ref finish_sheet_conversion(error::Result<arrow::RecordBatch> batch,
                                const std::vector<data::DTypePromotion>& promotions, const std::string& sheet_name) {
    const std::string label = "sheet \"" + sheet_name + "\"";
    data::python::warn_dtype_promotions(promotions, label);
    if (!batch) {
        batch.error().context.push_back("could not create RecordBatch from " + label);
        data::python::raise_error(std::move(batch).error());
    }
    return data::python::record_batch_to_pyarrow_or_raise(std::move(*batch),
                                                          "could not convert RecordBatch to pyarrow for " + label);
}

}  // namespace tavro::types::excelsheet::python

namespace tavro::surface {

PyObject* excel_sheet_type() {
    static py::OnceObject once;
    return once.get([]() -> PyObject* {
        using namespace types::excelsheet::python;
        return make_range_class<PySheet>("_tavro._ExcelSheet", surface::doc::EXCEL_SHEET,
                                         sheet_repr, g_methods, g_getset);
    });
}

}  // namespace tavro::surface
