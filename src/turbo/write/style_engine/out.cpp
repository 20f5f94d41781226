#include "turbo/write/style_engine/out.hpp"

#include <charconv>

#include "text/number.hpp"

namespace tavro::turbo::write::style_engine::detail {

void put_u32(std::string& out, uint32_t v) {
    char buf[10];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void put_i32(std::string& out, int32_t v) {
    char buf[11];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void put_i64(std::string& out, int64_t v) {
    char buf[20];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void put_f64(std::string& out, double v) { text::append_f64(out, v); }

void put_attr_text(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
                out += c;
        }
    }
}

}  // namespace tavro::turbo::write::style_engine::detail
