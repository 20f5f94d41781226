#pragma once
// Document properties and defined names from the write functions' keyword arguments.
#include <vector>

#include "py/py.hpp"
#include "turbo/write/model/model.hpp"

namespace tavro::turbo::write::python {

// `props`: a dict of optional texts and `custom` (a dict or a list of {name, value} dicts).
model::DocProps parse_doc_props(PyObject* props);

// `defined_names`: a list of {name, value | attr_text, local_sheet_id?, hidden?} dicts.
std::vector<model::DefinedName> parse_defined_names(PyObject* names);

}  // namespace tavro::turbo::write::python
