#pragma once
// The sheet-dict keys holding records beside the cells: "tables", "comments", "hyperlinks" and
// "scenarios", each a list of dicts read into the write model's records in list order. Shapes and
// Python types are checked here; the texts are checked against the sheet by the structure reader.
// Everything throws py::PyErrAlreadySet with the Python exception set.
#include <vector>

#include "py/py.hpp"
#include "turbo/write/model/model.hpp"

namespace tavro::turbo::write::python {

std::vector<model::TableDef> parse_tables(PyObject* value);
std::vector<model::Comment> parse_comments(PyObject* value);
std::vector<model::Hyperlink> parse_hyperlinks(PyObject* value);
std::vector<model::Scenario> parse_scenarios(PyObject* value);

}  // namespace tavro::turbo::write::python
