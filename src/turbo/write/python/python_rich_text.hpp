#pragma once
// A rich-text value from its Python dict: {"rich" | "runs": [run, ...]}, a run being a str or
// {"text": str, "font": {...}}. Returns the runs in order, or throws py::PyErrAlreadySet with
// ValueError / TypeError set. A run with empty text is dropped: an empty <t> in a run says
// nothing, and an <is> with no run at all is not a valid inline string.
#include <vector>

#include "py/py.hpp"
#include "turbo/write/model/model.hpp"
#include "turbo/write/rich_text/rich_text.hpp"

namespace tavro::turbo::write::python {

std::vector<rich_text::RichRun> parse_rich_text(PyObject* value);

// The cell value of a rich-text dict: RichText, or the empty String when no run has text.
model::CellValue rich_text_cell_value(PyObject* value);

// A run font's keys ("rFont"/"r_font"/"name", "sz"/"size", "bold"/"b", "italic"/"i",
// "underline", "strike", "vertAlign"/"vert_align", "color"); other font keys are ignored.
rich_text::RunFont parse_run_font(PyObject* value);

}  // namespace tavro::turbo::write::python
