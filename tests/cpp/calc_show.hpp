#pragma once
// Formula values as short texts for table-driven tests: Text quoted, Empty "_", an Error value its
// text, arrays {a,b;c,d}; a failed result is "!" before its error text.
#include <cstdint>
#include <string>

#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/value/value.hpp"

namespace calc_show {

inline std::string show_value(const tavro::turbo::calc::value::CalcValue& v) {
    using tavro::turbo::calc::value::CalcError;
    using Tag = tavro::turbo::calc::value::CalcValue::Tag;
    switch (v.tag()) {
        case Tag::Number: return tavro::turbo::calc::coerce::number_to_general(v.as_number());
        case Tag::Text: return "\"" + std::string(v.as_text()) + "\"";
        case Tag::Bool: return v.as_bool() ? "TRUE" : "FALSE";
        case Tag::Empty: return "_";
        case Tag::Error: return std::string(CalcError::as_str(v.as_error()));
        case Tag::Array: {
            const auto& a = v.as_array();
            std::string out = "{";
            for (uint32_t r = 0; r < a.rows(); ++r)
                for (uint32_t c = 0; c < a.cols(); ++c) out += (c ? "," : r ? ";" : "") + show_value(a.at(r, c));
            return out + "}";
        }
    }
    return "?";
}

inline std::string show(const tavro::turbo::calc::value::CalcResult& r) {
    using tavro::turbo::calc::value::CalcError;
    return r ? show_value(*r) : "!" + std::string(CalcError::as_str(r.error()));
}

}  // namespace calc_show
