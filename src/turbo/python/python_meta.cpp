// _TurboReader and _TurboSheet members for styles and sheet metadata: workbook properties,
// layout, view, protection, page settings, auto filter, validations, conditional formats.
#include "turbo/python/python_sheet.hpp"

namespace tavro::turbo::python {

void update_reader_meta_caches(PyTurboReader&, TurboWorkbook&, uint32_t) {}

MemberTables reader_meta_members() { return {nullptr, nullptr}; }
MemberTables sheet_meta_members() { return {nullptr, nullptr}; }

}  // namespace tavro::turbo::python
