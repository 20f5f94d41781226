#include "turbo/write/style_engine/out.hpp"

#include <charconv>

namespace tavro::turbo::write::style_engine::detail {

void put_i32(std::string& out, int32_t v) { put_i64(out, v); }

void put_i64(std::string& out, int64_t v) {
    char buf[20];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace tavro::turbo::write::style_engine::detail
