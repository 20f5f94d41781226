#pragma once
// Number-format codes of cell formats and the date rule that decides, from a code alone, whether
// the values shown with it are dates or times. The codes are only reported: the fast reader never
// formats a value with them and never turns numeric cells into dates.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tavro::turbo::styles {

// The built-in codes by number-format id 0 to 49; ids 23 to 36 have no code of their own here
// (their meaning depends on the locale), and ids above 49 have none at all.
extern const std::array<std::string_view, 50> BUILTIN_NUM_FMTS;

// The code a cell format with number-format `id` is shown with: the styles part's own code for
// that id when it has one (it may replace a built-in code), else the built-in code, else
// "General".
std::string num_fmt_code(const std::map<uint16_t, std::string>& custom, uint16_t id);

// Whether a code shows dates or times. Only the first section counts; quoted text and bracketed
// parts are ignored except the elapsed-time brackets [h] [m] [s] [hh] [mm] [ss]; then any of the
// letters d h m s y (either case) counts unless a '_' or '\' stands just before it (a padding or
// escaped character). Deliberately letter-based, not token-based: a code such as `Fixed` counts.
bool is_date_format(std::string_view code);

}  // namespace tavro::turbo::styles
