// _TurboReader and _TurboSheet members for the structural features: tables, merges, hyperlinks,
// comments and persons, pivot tables, charts, pictures and the VBA project.
#include "turbo/python/python_sheet.hpp"

namespace tavro::turbo::python {

void update_reader_structure_caches(PyTurboReader&, TurboWorkbook&, uint32_t) {}

MemberTables reader_structure_members() { return {nullptr, nullptr}; }
MemberTables sheet_structure_members() { return {nullptr, nullptr}; }

}  // namespace tavro::turbo::python
