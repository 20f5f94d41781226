#include "turbo/write/python/python_tables.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "turbo/write/python/python_dict.hpp"

namespace tavro::turbo::write::python {

namespace {

// The keys each dict may hold, aliases included.
constexpr std::string_view TABLE_KEYS[] = {"display_name", "name", "ref", "ref_", "columns", "style_name", "style",
                                           "show_row_stripes"};
constexpr std::string_view COMMENT_KEYS[] = {"ref", "ref_", "author", "text", "height", "width"};
constexpr std::string_view HYPERLINK_KEYS[] = {"ref", "ref_", "target", "location", "display"};
constexpr std::string_view SCENARIO_KEYS[] = {"name", "cells"};

// Each item of a list of dicts read by `read`, in order, after its keys are checked against
// `keys` (messages name "{what}[i]"); the messages for a value that is not a list (a tuple
// included) and for an item that is not a dict.
template <class Read>
auto list_of_dicts(PyObject* value, const char* not_list, const char* not_dict, std::span<const std::string_view> keys,
                   const char* what, Read read) -> std::vector<decltype(read(value, std::string()))> {
    if (!is_list(value)) py::raise(PyExc_ValueError, not_list);
    std::vector<decltype(read(value, std::string()))> out;
    for_each_item(value, [&](size_t i, PyObject* item) {
        if (!is_dict(item)) py::raise(PyExc_ValueError, not_dict);
        const std::string where = in_sheet(std::string(what) + "[" + std::to_string(i) + "]");
        check_keys(item, keys, where);
        out.push_back(read(item, where));
    });
    return out;
}

// The first of the keys present (even when its value is None) converted as a text; absent keys
// give nothing. Only the key used is converted.
template <class... Keys>
std::optional<std::string> first_text(PyObject* d, Keys... keys) {
    py::Ref v = dict_first(d, keys...);
    if (!v) return std::nullopt;
    return to_str(v.get());
}

std::string required_text(PyObject* d, const char* key, const char* alias, const char* message) {
    auto v = alias ? first_text(d, key, alias) : first_text(d, key);
    if (!v) py::raise(PyExc_ValueError, message);
    return std::move(*v);
}

model::TableDef read_table(PyObject* d, const std::string& where) {
    model::TableDef t;
    t.name = required_text(d, "display_name", "name", "table requires display_name");
    t.ref = required_text(d, "ref", "ref_", "table requires ref");
    if (py::Ref columns = dict_get(d, "columns")) {
        if (!PySequence_Check(columns.get()) || PyUnicode_Check(columns.get()))
            py::raise(PyExc_TypeError, fmt::format("{} 'columns': a list of column names (texts) was expected, not {}",
                                                   where, py::type_name(columns.get())));
        const py::Ref items = py::check(py::Ref::steal(PySequence_List(columns.get())));
        for_each_item(items.get(), [&](size_t k, PyObject* name) {
            if (!PyUnicode_Check(name))
                py::raise(PyExc_TypeError,
                          fmt::format("{} 'columns'[{}]: a column name is a text, not {} (a table's columns are its "
                                      "header texts, in order)",
                                      where, k, py::type_name(name)));
            t.columns.push_back(to_str(name));
        });
    }
    t.style_name = first_text(d, "style_name", "style");
    t.show_row_stripes = opt_bool(d, "show_row_stripes").value_or(true);
    return t;
}

model::Comment read_comment(PyObject* d, const std::string&) {
    model::Comment c;
    c.ref = required_text(d, "ref", "ref_", "comment requires ref");
    if (auto author = first_text(d, "author")) c.author = std::move(*author);
    c.text = required_text(d, "text", nullptr, "comment requires text");
    if (py::Ref h = dict_get(d, "height")) c.height = to_u32(h.get());
    if (py::Ref w = dict_get(d, "width")) c.width = to_u32(w.get());
    return c;
}

model::Hyperlink read_hyperlink(PyObject* d, const std::string&) {
    model::Hyperlink h;
    h.ref = required_text(d, "ref", "ref_", "hyperlink requires ref");
    h.target = first_text(d, "target");
    h.location = first_text(d, "location");
    h.display = first_text(d, "display");
    return h;
}

model::Scenario read_scenario(PyObject* d, const std::string&) {
    model::Scenario s;
    s.name = required_text(d, "name", nullptr, "scenario requires name");
    py::Ref cells = dict_get(d, "cells");
    if (cells.get() && is_dict(cells.get())) {
        for_each_entry(cells.get(), [&](PyObject* key, PyObject* val) { s.input_cells.emplace_back(to_str(key), to_str(val)); });
    } else if (cells.get() && is_list(cells.get())) {
        for (Py_ssize_t i = 0; i < PyList_Size(cells.get()); ++i) {
            py::Ref item = py::Ref::borrow(PyList_GetItem(cells.get(), i));
            if (!PyTuple_Check(item.get())) py::raise(PyExc_ValueError, "scenario cells list items must be (ref, val)");
            if (PyTuple_Size(item.get()) < 2) py::raise(PyExc_IndexError, "scenario cell tuple needs (ref, val)");
            s.input_cells.emplace_back(to_str(PyTuple_GetItem(item.get(), 0)), to_str(PyTuple_GetItem(item.get(), 1)));
        }
    }
    return s;
}

}  // namespace

std::vector<model::TableDef> parse_tables(PyObject* value) {
    return list_of_dicts(value, "tables must be a list", "table must be a dict", TABLE_KEYS, "tables", read_table);
}

std::vector<model::Comment> parse_comments(PyObject* value) {
    return list_of_dicts(value, "comments must be a list", "comment must be a dict", COMMENT_KEYS, "comments",
                         read_comment);
}

std::vector<model::Hyperlink> parse_hyperlinks(PyObject* value) {
    return list_of_dicts(value, "hyperlinks must be a list of dicts", "each hyperlink must be a dict", HYPERLINK_KEYS,
                         "hyperlinks", read_hyperlink);
}

std::vector<model::Scenario> parse_scenarios(PyObject* value) {
    return list_of_dicts(value, "scenarios must be a list", "scenario must be a dict", SCENARIO_KEYS, "scenarios",
                         read_scenario);
}

}  // namespace tavro::turbo::write::python
