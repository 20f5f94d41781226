#include "types/excelsheet/column_info/column_info.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/result.hpp"

namespace tavro::types::excelsheet::column_info {

using idx_or_name::IdxOrName;

namespace {
std::unexpected<error::TavroError> invalid(std::string text) {
    return error::fail(error::kind::InvalidParameters{std::move(text)});
}
}  // namespace

error::Result<ColumnInfo> ColumnInfoNoDtype::finish(const core_cells::Range& data, uint64_t start_row,
                                                    uint64_t end_row, const std::optional<dtype::DTypes>& dtypes,
                                                    dtype::DTypeCoercion coercion, bool whitespace_as_null) const {
    ColumnInfo out{name, index, absolute_index, dtype::DType::Null, column_name_from, DTypeFrom::Guessed};
    if (dtypes) {
        if (const auto* all = std::get_if<dtype::DTypes::All>(&dtypes->value)) {
            out.dtype = all->dtype;
            out.dtype_from = DTypeFrom::ProvidedForAll;
            return out;
        }
        const auto& map = std::get<dtype::DTypes::Map>(dtypes->value);
        // Index keys are int64: a column further right than that cannot be keyed by index.
        constexpr auto MAX = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        std::optional<dtype::DType> by_index;
        if (absolute_index <= MAX) by_index = map.find(IdxOrName::index(static_cast<int64_t>(absolute_index)));
        if (by_index) {
            out.dtype = *by_index;
            out.dtype_from = DTypeFrom::ProvidedByIndex;
            return out;
        }
        if (auto by_name = map.find(IdxOrName::name(name))) {
            out.dtype = *by_name;
            out.dtype_from = DTypeFrom::ProvidedByName;
            return out;
        }
    }
    auto guessed = error::ErrorContext::with_context(
        dtype::get_dtype_for_column(data, static_cast<size_t>(start_row), static_cast<size_t>(end_row),
                                    static_cast<size_t>(index), coercion, whitespace_as_null),
        [&] { return fmt::format("could not determine dtype for column {}", name); });
    TAVRO_ASSIGN_OR_RETURN(out.dtype, std::move(guessed));
    return out;
}

error::Result<ColumnInfo> ColumnInfo::from_texts(std::string name, uint64_t index, uint64_t absolute_index,
                                                 std::string_view column_name_from, std::string_view dtype,
                                                 std::string_view dtype_from) {
    const auto name_from = column_name_from_text(column_name_from);
    if (!name_from) return invalid(fmt::format("invalid ColumnNameFrom: {}", column_name_from));
    TAVRO_ASSIGN_OR_RETURN(const dtype::DType d, dtype::parse_dtype(dtype));
    const auto d_from = dtype_from_text(dtype_from);
    if (!d_from) return invalid(fmt::format("invalid DTypesFrom: {}", dtype_from));
    return ColumnInfo{std::move(name), index, absolute_index, d, *name_from, *d_from};
}

std::string ColumnInfo::repr() const {
    return fmt::format(
        "ColumnInfo(name=\"{}\", index={}, absolute_index={}, dtype=\"{}\", dtype_from=\"{}\", column_name_from=\"{}\" )",
        name, index, absolute_index, dtype::to_text(dtype), to_text(dtype_from), to_text(column_name_from));
}

error::Result<void> check_dtype_keys(const std::optional<dtype::DTypes>& dtypes,
                                     const std::vector<ColumnInfoNoDtype>& available) {
    if (!dtypes) return {};
    const auto* map = std::get_if<dtype::DTypes::Map>(&dtypes->value);
    if (!map) return {};
    for (const auto& [key, d] : map->entries) {
        const bool found = std::any_of(available.begin(), available.end(), [&](const ColumnInfoNoDtype& c) {
            if (const auto* i = std::get_if<int64_t>(&key.value))
                return *i >= 0 && static_cast<uint64_t>(*i) == c.absolute_index;
            return std::get<std::string>(key.value) == c.name;
        });
        if (found) continue;
        auto err = error::fail(error::kind::ColumnNotFound{key});
        err.error().context.push_back(fmt::format("dtypes names a column the sheet does not have; available columns are: {}",
                                                  user_listing(available)));
        return err;
    }
    return {};
}

error::Result<std::vector<ColumnInfo>> finalize_column_info(const std::vector<ColumnInfoNoDtype>& columns,
                                                            const core_cells::Range& data, uint64_t start_row,
                                                            uint64_t end_row,
                                                            const std::optional<dtype::DTypes>& dtypes,
                                                            dtype::DTypeCoercion coercion, bool whitespace_as_null) {
    std::vector<ColumnInfo> out;
    out.reserve(columns.size());
    for (const auto& column : columns) {
        TAVRO_ASSIGN_OR_RETURN(auto finished, column.finish(data, start_row, end_row, dtypes, coercion, whitespace_as_null));
        out.push_back(std::move(finished));
    }
    return out;
}

}  // namespace tavro::types::excelsheet::column_info
