#include "turbo/decode/decode.hpp"

#include <cstring>

#include "text/number.hpp"

namespace tavro::turbo::decode {
namespace {

template <class Buf>
inline void put(Buf& out, const char* p, size_t n) {
    if (n == 0) return;
    const auto old = out.size();
    out.resize(old + n);
    std::memcpy(reinterpret_cast<char*>(out.data()) + old, p, n);
}

template <class Buf>
inline void put_byte(Buf& out, unsigned char b) {
    out.push_back(static_cast<typename Buf::value_type>(b));
}

template <class Buf>
void put_code_point(Buf& out, uint32_t cp) {
    char b[4];
    put(out, b, text::encode_utf8(cp, b));
}

// `name` is the text strictly between '&' and ';'; `whole` runs from '&' to ';' inclusive.
template <class Buf>
void put_reference(Buf& out, std::string_view name, std::string_view whole) {
    switch (name.size()) {
        case 2:
            if (name == "lt") return put_byte(out, '<');
            if (name == "gt") return put_byte(out, '>');
            break;
        case 3:
            if (name == "amp") return put_byte(out, '&');
            break;
        case 4:
            if (name == "quot") return put_byte(out, '"');
            if (name == "apos") return put_byte(out, '\'');
            break;
        default: break;
    }
    if (!name.empty() && name.front() == '#') {
        std::string_view digits = name.substr(1);
        unsigned radix = 10;
        if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
            radix = 16;
            digits.remove_prefix(1);
        }
        // The digits: one optional '+', then at least one digit of the radix, the whole value
        // within 32 unsigned bits. Anything else does not read.
        const auto cp = radix == 16 ? text::parse_hex<uint32_t>(digits, text::Plus::Accept)
                                    : text::parse_int<uint32_t>(digits, text::Plus::Accept);
        if (!cp) return put_byte(out, 0);
        if ((*cp >= 0xD800 && *cp <= 0xDFFF) || *cp > 0x10FFFF) return;  // no scalar value: nothing
        return put_code_point(out, *cp);
    }
    put(out, whole.data(), whole.size());
}

// One pass. Each '&' looks for the first ';' after it; the copy then resumes after that ';', so
// no byte is searched twice. Once no ';' remains, the rest is copied as it stands: this keeps a
// text of many '&' and no ';' linear instead of rescanning the tail for every '&'.
template <class Buf>
void unescape_into(const char* p, size_t n, Buf& out) {
    out.clear();
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        const void* amp = std::memchr(p + i, '&', n - i);
        if (!amp) {
            put(out, p + i, n - i);
            return;
        }
        const size_t a = static_cast<size_t>(static_cast<const char*>(amp) - p);
        put(out, p + i, a - i);
        const void* semi = a + 1 < n ? std::memchr(p + a + 1, ';', n - a - 1) : nullptr;
        if (!semi) {
            put(out, p + a, n - a);
            return;
        }
        const size_t s = static_cast<size_t>(static_cast<const char*>(semi) - p);
        put_reference(out, std::string_view(p + a + 1, s - a - 1), std::string_view(p + a, s - a + 1));
        i = s + 1;
    }
}

}  // namespace

std::span<const uint8_t> decode_bytes(std::span<const uint8_t> input, std::vector<uint8_t>& scratch) {
    const char* p = reinterpret_cast<const char*>(input.data());
    if (input.empty() || !std::memchr(p, '&', input.size())) return input;
    unescape_into(p, input.size(), scratch);
    return {scratch.data(), scratch.size()};
}

std::string_view decode(std::string_view input, std::string& scratch) {
    if (input.empty() || !std::memchr(input.data(), '&', input.size())) return input;
    unescape_into(input.data(), input.size(), scratch);
    return scratch;
}

void append_text(std::string& out, std::span<const uint8_t> raw, std::vector<uint8_t>& scratch) {
    const auto t = decode_bytes(raw, scratch);
    text::append_utf8_lossy(out, {reinterpret_cast<const char*>(t.data()), t.size()});
}

std::string to_text(std::span<const uint8_t> raw, std::vector<uint8_t>& scratch) {
    std::string out;
    append_text(out, raw, scratch);
    return out;
}

}  // namespace tavro::turbo::decode
