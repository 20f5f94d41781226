// _TurboSheet members for charts and pictures.
#include "turbo/python/python_sheet.hpp"

namespace tavro::turbo::python {

MemberTables sheet_charts_members() { return {nullptr, nullptr}; }

}  // namespace tavro::turbo::python
