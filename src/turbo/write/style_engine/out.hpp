#pragma once
// The appends the styles writers share: numbers and escaped attribute text onto one growable
// buffer.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::turbo::write::style_engine::detail {

void put_u32(std::string& out, uint32_t v);
void put_i32(std::string& out, int32_t v);
void put_i64(std::string& out, int64_t v);
void put_f64(std::string& out, double v);
void put_attr_text(std::string& out, std::string_view text);

}  // namespace tavro::turbo::write::style_engine::detail
