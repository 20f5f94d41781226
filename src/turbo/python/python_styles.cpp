// _TurboSheet members for styles: the style table, per-cell style indices, named styles and
// conditional formats.
#include "turbo/python/python_sheet.hpp"

namespace tavro::turbo::python {

MemberTables sheet_styles_members() { return {nullptr, nullptr}; }

}  // namespace tavro::turbo::python
