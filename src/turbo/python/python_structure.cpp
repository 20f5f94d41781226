// _TurboReader and _TurboSheet members for the structural features: tables, merges, hyperlinks,
// comments and persons, pivot tables and the VBA project. Lists and dicts are built fresh on
// every call from the load's records, with the interpreter lock held; the comments batch is
// built with the lock released. Nothing is cached here and no record is changed.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "py/values.hpp"
#include "turbo/driver/batches.hpp"
#include "turbo/python/python_sheet.hpp"
#include "turbo/structural/a1.hpp"

namespace tavro::turbo::python {

namespace {

using py::boolean;
using py::Dict;
using py::integer;
using py::list_of;
using py::opt;
using py::opt_list;
using py::str_list;

py::Ref hyperlink_to_dict(const structural::Hyperlink& h) {
    Dict d;
    d.set("ref", py::str(structural::range_a1(h.ref)));
    if (h.target) {
        d.set("kind", py::str("external")).set("target", py::str(*h.target));
    } else {
        d.set("kind", py::str("internal"));
    }
    d.set_if("location", h.location).set_if("display", h.display).set_if("tooltip", h.tooltip);
    return d.done();
}

py::Ref threaded_to_dict(const structural::ThreadedComment& c) {
    return Dict()
        .set("ref", py::str(c.ref))
        .set("id", py::str(c.id))
        .set("person_id", py::str(c.person_id))
        .set("person_display_name", py::str(c.person_display_name))
        .set("parent_id", opt(c.parent_id))
        .set("done", boolean(c.done))
        .set("text", py::str(c.text))
        .set("datetime", opt(c.datetime))
        .set("row", integer(c.row))
        .set("col", integer(c.col))
        .done();
}

py::Ref pivot_to_dict(const structural::PivotTableMeta& p) {
    const auto& c = p.cache;
    py::Ref source = Dict()
                         .set("type", py::str(c.source_type))
                         .set("sheet", opt(c.source_sheet))
                         .set("ref", opt(c.source_ref))
                         .set("name", opt(c.source_name))
                         .done();
    py::Ref data_fields = list_of(p.data_fields, [](const structural::PivotDataField& f) {
        return Dict().set("name", py::str(f.name)).set("fld", integer(f.fld)).done();
    });
    return Dict()
        .set("sheet", integer(p.sheet))
        .set("name", py::str(p.name))
        .set("location_ref", py::str(p.location_ref))
        .set("cache_id", integer(p.cache_id))
        .set("row_fields", str_list(p.row_fields))
        .set("col_fields", str_list(p.col_fields))
        .set("data_fields", data_fields)
        .set("cache_field_names", str_list(c.field_names))
        .set("cache_source", source)
        .set("cache_part", py::str(c.part))
        .done();
}

py::Ref person_to_dict(const structural::Person& p) {
    return Dict()
        .set("id", py::str(p.id))
        .set("display_name", py::str(p.display_name))
        .set("user_id", opt(p.user_id))
        .set("provider_id", opt(p.provider_id))
        .done();
}

}  // namespace

py::Ref table_to_dict(const structural::Table& t) {
    py::Ref columns = list_of(t.columns, [](const structural::TableColumn& c) {
        return Dict()
            .set("name", py::str(c.name))
            .set_if("totals_row_function", c.totals_row_function)
            .set_if("totals_row_label", c.totals_row_label)
            .done();
    });
    return Dict()
        .set("name", py::str(t.name))
        .set("display_name", py::str(t.display_name))
        .set("ref", py::str(structural::range_a1(t.ref)))
        .set("header_row_count", integer(t.header_row_count))
        .set("totals_row_count", integer(t.totals_row_count))
        .set("columns", columns)
        .set_if("style_name", t.style_name)
        .done();
}

namespace {

// ---- _TurboSheet ----

const TurboSheet& sheet_of(PyObject* self) { return sheet_state(self).sheet; }

PyObject* sheet_tables(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        return opt_list(sheet_of(self).tables, table_to_dict).release();
    });
}

PyObject* sheet_merges(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        return opt_list(sheet_of(self).merges,
                        [](const structural::CellRange& r) { return py::str(structural::range_a1(r)); })
            .release();
    });
}

PyObject* sheet_hyperlinks(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        return opt_list(sheet_of(self).hyperlinks, hyperlink_to_dict).release();
    });
}

PyObject* sheet_comments(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const auto& c = sheet_of(self).comments;
        if (!c) Py_RETURN_NONE;
        arrow::Result<arrow::RecordBatch> batch = [&] {
            py::AllowThreads nogil;
            return driver::comments_to_batch(*c);
        }();
        if (!batch) raise_arrow_err(batch.error());
        return record_batch_to_py(std::move(*batch)).release();
    });
}

PyObject* sheet_comment_authors(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        const auto& c = sheet_of(self).comments;
        if (!c) Py_RETURN_NONE;
        return str_list(c->authors).release();
    });
}

PyObject* sheet_threaded_comments(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        return opt_list(sheet_of(self).threaded_comments, threaded_to_dict).release();
    });
}

PyObject* sheet_pivots(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        return opt_list(sheet_of(self).pivots, pivot_to_dict).release();
    });
}

PyObject* get_legacy_is_mirror(PyObject* self, void*) {
    return py::guard([&]() -> PyObject* {
        const auto& c = sheet_of(self).comments;
        return boolean(c && c->legacy_is_mirror).release();
    });
}

PyMethodDef g_sheet_methods[] = {
    {"tables", py::cfunc(sheet_tables), METH_NOARGS,
     "tables($self)\n--\n\nTables on this sheet; None if tables not requested."},
    {"merges", py::cfunc(sheet_merges), METH_NOARGS,
     "merges($self)\n--\n\nMerged ranges as A1 strings (`\"A1:B2\"`); None if merges not requested."},
    {"hyperlinks", py::cfunc(sheet_hyperlinks), METH_NOARGS,
     "hyperlinks($self)\n--\n\nHyperlinks as dicts; None if not requested."},
    {"comments", py::cfunc(sheet_comments), METH_NOARGS,
     "comments($self)\n--\n\nComments as a pyarrow `RecordBatch`; None if not requested.\n\n"
     "Columns: `ref` (utf8 A1), `author` (dict utf8), `text` (utf8)."},
    {"comment_authors", py::cfunc(sheet_comment_authors), METH_NOARGS,
     "comment_authors($self)\n--\n\nComment author list (when comments were requested); else None."},
    {"threaded_comments", py::cfunc(sheet_threaded_comments), METH_NOARGS,
     "threaded_comments($self)\n--\n\nThreaded comments (Office 2018+); None if comments not requested."},
    {"pivots", py::cfunc(sheet_pivots), METH_NOARGS,
     "pivots($self)\n--\n\nPivot table metadata on this sheet; None if pivots not requested."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_sheet_getset[] = {
    {"legacy_is_mirror", get_legacy_is_mirror, nullptr,
     "True when legacy comments are Excel mirrors of threaded comments on this sheet.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- _TurboReader ----

PyObject* reader_tables(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        PyTurboReader& r = reader_state(self);
        auto held = r.borrow.shared();
        return opt_list(r.tables, table_to_dict).release();
    });
}

PyObject* reader_persons(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        PyTurboReader& r = reader_state(self);
        auto held = r.borrow.shared();
        return opt_list(r.persons, person_to_dict).release();
    });
}

PyObject* reader_vba_project(PyObject* self, PyObject*) {
    return py::guard([&]() -> PyObject* {
        PyTurboReader& r = reader_state(self);
        auto held = r.borrow.shared();
        if (!r.vba_project || !r.vba_project->data) Py_RETURN_NONE;
        const auto& data = *r.vba_project->data;
        return py::check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()),
                                                   static_cast<Py_ssize_t>(data.size())));
    });
}

PyObject* get_has_vba(PyObject* self, void*) {
    return py::guard([&]() -> PyObject* {
        PyTurboReader& r = reader_state(self);
        auto held = r.borrow.shared();
        return boolean(r.vba_project && r.vba_project->present).release();
    });
}

PyMethodDef g_reader_methods[] = {
    {"tables", py::cfunc(reader_tables), METH_NOARGS,
     "tables($self)\n--\n\n"
     "Tables of the sheet loaded by the last `load_sheet` that requested \"tables\"; None before."},
    {"persons", py::cfunc(reader_persons), METH_NOARGS,
     "persons($self)\n--\n\n"
     "Persons (threaded-comment authors) of the last load that requested \"comments\"; None before."},
    {"vba_project", py::cfunc(reader_vba_project), METH_NOARGS,
     "vba_project($self)\n--\n\n"
     "Raw bytes of the VBA project part from the last load that requested \"vba\";\n"
     "None when VBA was not requested or the part is absent."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_reader_getset[] = {
    {"has_vba", get_has_vba, nullptr,
     "True when the workbook declares or contains a VBA project (known after a load with \"vba\").", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void take_tables(PyTurboReader& r, TurboWorkbook& wb) {
    std::vector<structural::Table> tables;
    for (const auto& s : wb.sheets)
        if (s.tables) tables.insert(tables.end(), s.tables->begin(), s.tables->end());
    r.tables = std::move(tables);
}

void take_persons(PyTurboReader& r, TurboWorkbook& wb) { r.persons = std::move(wb.persons); }

void take_vba_project(PyTurboReader& r, TurboWorkbook& wb) { r.vba_project = std::move(wb.vba_project); }

MemberTables reader_structure_members() { return {g_reader_methods, g_reader_getset}; }
MemberTables sheet_structure_members() { return {g_sheet_methods, g_sheet_getset}; }

}  // namespace tavro::turbo::python
