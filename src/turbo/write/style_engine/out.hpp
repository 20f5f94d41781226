#pragma once
// Signed integers for the styles writers (the shared XML helpers write unsigned ones only).
#include <cstdint>
#include <string>

namespace tavro::turbo::write::style_engine::detail {

void put_i32(std::string& out, int32_t v);
void put_i64(std::string& out, int64_t v);

}  // namespace tavro::turbo::write::style_engine::detail
