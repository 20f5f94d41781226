#include "types/excelsheet/column_info/naming.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "text/number.hpp"

namespace tavro::types::excelsheet::column_info {

namespace {

std::string without_nul(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return s;
}

ColumnInfoNoDtype generated(uint64_t index, uint64_t first_column) {
    return {generated_name(index), index, first_column + index, ColumnNameFrom::Generated};
}

}  // namespace

std::string alias_for_name(std::string_view name, const TakenNames& taken) {
    if (!taken.contains(name)) return std::string(name);
    for (uint64_t k = 1;; ++k) {
        std::string candidate = fmt::format("{}_{}", name, k);
        if (!taken.contains(candidate)) return candidate;
    }
}

std::vector<ColumnInfoNoDtype> set_aliases_for_columns_info(std::vector<ColumnInfoNoDtype> columns) {
    TakenNames taken;
    taken.reserve(columns.size());
    // The first suffix still worth trying for each name. Names are only ever added, so a
    // candidate found taken stays taken, and a later column with the same name resumes where
    // the previous one stopped instead of trying every suffix again.
    text::FlatStringMap<uint64_t> next_suffix;
    for (auto& column : columns) {
        uint64_t k = 0;
        if (auto it = next_suffix.find(column.name); it != next_suffix.end()) k = it->second;
        std::string candidate;
        for (;; ++k) {
            candidate = k == 0 ? column.name : fmt::format("{}_{}", column.name, k);
            if (!taken.contains(candidate)) break;
        }
        next_suffix[column.name] = k + 1;
        taken.insert(candidate);
        column.name = std::move(candidate);
    }
    return columns;
}

std::optional<std::string> header_text(const sheetreader::core::Value& value,
                                       const turbo::structural::StringArena* shared) {
    if (const auto* i = std::get_if<int64_t>(&value)) return fmt::format("{}", *i);
    if (const auto* d = std::get_if<double>(&value)) return text::format_f64_plain(*d);
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* r = std::get_if<sheetreader::core::SharedRef>(&value)) {
        if (!shared) return std::nullopt;
        if (auto t = shared->get(r->index)) return std::string(*t);
    }
    return std::nullopt;
}

Result<std::vector<ColumnInfoNoDtype>> column_info_from_header(uint64_t width, uint64_t first_column,
                                                               const SelectedColumns& selected_columns,
                                                               const Header& header, const HeaderLookup& lookup) {
    std::vector<ColumnInfoNoDtype> columns;
    if (std::holds_alternative<Header::NoHeader>(header.value)) {
        columns.reserve(width);
        for (uint64_t i = 0; i < width; ++i) columns.push_back(generated(i, first_column));
    } else if (const auto* row = std::get_if<Header::Row>(&header.value)) {
        columns.reserve(width);
        for (uint64_t i = 0; i < width; ++i) {
            if (auto t = lookup(row->row, i))
                columns.push_back({without_nul(std::move(*t)), i, first_column + i, ColumnNameFrom::LookedUp});
            else
                columns.push_back(generated(i, first_column));
        }
    } else {
        const auto& names = std::get<Header::Names>(header.value).names;
        if (const auto* list = std::get_if<SelectedColumns::Explicit>(&selected_columns.value)) {
            if (list->columns.size() != names.size())
                return error::fail(error::kind::InvalidParameters{
                    "column_names and use_columns must have the same length when a header is provided"});
            // Sheet column -> the name at its first place in the list.
            std::unordered_map<uint64_t, size_t> name_of;
            for (size_t k = 0; k < list->columns.size(); ++k) {
                const auto* idx = std::get_if<int64_t>(&list->columns[k].value);
                if (!idx)
                    return error::fail(error::kind::InvalidParameters{fmt::format(
                        "use_columns can only contain integers when used with column_names, got \"{}\"",
                        std::get<std::string>(list->columns[k].value))});
                if (*idx >= 0) name_of.emplace(static_cast<uint64_t>(*idx), k);
            }
            columns.reserve(width);
            for (uint64_t i = 0; i < width; ++i) {
                if (auto it = name_of.find(first_column + i); it != name_of.end())
                    columns.push_back({names[it->second], i, first_column + i, ColumnNameFrom::Provided});
                else
                    columns.push_back(generated(i, first_column));
            }
        } else {
            // The names go to the first columns in order, also past the range's width (those
            // columns have no cells); the rest of the range keeps generated names.
            columns.reserve(std::max<uint64_t>(width, names.size()));
            for (uint64_t k = 0; k < names.size(); ++k)
                columns.push_back({names[k], k, first_column + k, ColumnNameFrom::Provided});
            for (uint64_t i = names.size(); i < width; ++i) columns.push_back(generated(i, first_column));
        }
    }
    return set_aliases_for_columns_info(std::move(columns));
}

Result<std::vector<ColumnInfoNoDtype>> build_available_columns_info(const sheetreader::core::Range& data,
                                                                    const SelectedColumns& selected_columns,
                                                                    const Header& header) {
    const auto* shared = data.shared_strings().get();
    const uint64_t height = data.height();
    auto lookup = [&](uint64_t row, uint64_t col) -> std::optional<std::string> {
        if (row >= height) return std::nullopt;
        const auto* v = data.get(static_cast<size_t>(row), static_cast<size_t>(col));
        if (!v) return std::nullopt;
        return header_text(*v, shared);
    };
    return column_info_from_header(data.width(), data.empty() ? 0 : data.first().second, selected_columns, header,
                                   lookup);
}

}  // namespace tavro::types::excelsheet::column_info
