#include "sheetreader/xls/codepage.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "text/utf.hpp"

namespace tavro::sheetreader::xls {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Mac Roman 0x80..0xFF, as Excel writes it (the euro sign at 0xDB, the Apple logo at 0xF0).
constexpr std::array<char16_t, 128> MAC_ROMAN_HIGH = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};


struct PageName {
    uint16_t codepage;
    const char* iconv_name;
    bool double_byte;
};

// The code pages a workbook's CODEPAGE record may name, with the C library's name for each.
constexpr PageName PAGES[] = {
    {367, "ASCII", false},       {437, "CP437", false},        {708, "ASMO-708", false},
    {737, "CP737", false},       {775, "CP775", false},        {850, "CP850", false},
    {852, "CP852", false},       {855, "CP855", false},        {857, "CP857", false},
    {858, "CP858", false},       {860, "CP860", false},        {861, "CP861", false},
    {862, "CP862", false},       {863, "CP863", false},        {864, "CP864", false},
    {865, "CP865", false},       {866, "CP866", false},        {869, "CP869", false},
    {874, "CP874", false},       {932, "CP932", true},         {936, "CP936", true},
    {949, "CP949", true},        {950, "CP950", true},         {1250, "CP1250", false},
    {1251, "CP1251", false},     {1252, "CP1252", false},      {1253, "CP1253", false},
    {1254, "CP1254", false},     {1255, "CP1255", false},      {1256, "CP1256", false},
    {1257, "CP1257", false},     {1258, "CP1258", false},      {1361, "JOHAB", true},
    {10007, "MAC-CYRILLIC", false}, {10029, "MAC-CENTRALEUROPE", false},
    {10079, "MAC-IS", false},    {20866, "KOI8-R", false},     {21866, "KOI8-U", false},
    {28591, "ISO-8859-1", false}, {28592, "ISO-8859-2", false}, {28593, "ISO-8859-3", false},
    {28594, "ISO-8859-4", false}, {28595, "ISO-8859-5", false}, {28596, "ISO-8859-6", false},
    {28597, "ISO-8859-7", false}, {28598, "ISO-8859-8", false}, {28599, "ISO-8859-9", false},
    {28605, "ISO-8859-15", false},
    // UTF-16 names the text of BIFF8; 8-bit text under it is read as its first 256 characters.
    {1200, "ISO-8859-1", false},
    // Excel's own number for Windows Latin 1 in BIFF5 files.
    {32769, "CP1252", false},
};

const PageName* page_of(uint16_t codepage) {
    for (const PageName& p : PAGES)
        if (p.codepage == codepage) return &p;
    return nullptr;
}

// One open conversion to UTF-8, closed with its owner.
struct Converter {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    explicit Converter(const char* from) : cd(iconv_open("UTF-8", from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// Runs `in` through `cd` into `out`. `len` bytes; returns the bytes consumed. Stops at the first
// byte the page does not define (or at an incomplete sequence at the end).
size_t convert_some(iconv_t cd, const uint8_t* in, size_t len, std::string& out) {
    char* src = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
    size_t src_left = len;
    char buf[256];
    for (;;) {
        char* dst = buf;
        size_t dst_left = sizeof buf;
        const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r != static_cast<size_t>(-1)) break;
        if (errno != E2BIG) break;
    }
    // Flush what a converter holds back (a base letter that a combining mark might follow).
    char* dst = buf;
    size_t dst_left = sizeof buf;
    iconv(cd, nullptr, nullptr, &dst, &dst_left);
    out.append(buf, static_cast<size_t>(dst - buf));
    return len - src_left;
}

// A single-byte page as 256 code points, each byte converted on its own: every byte is one
// character, as the page defines it (the C library would otherwise join a letter and a following
// combining mark of pages 1255 and 1258 into one character).
using ByteTable = std::array<char32_t, 256>;

std::unique_ptr<ByteTable> make_table(const char* name) {
    Converter c(name);
    if (!c.ok()) return nullptr;
    auto table = std::make_unique<ByteTable>();
    for (unsigned b = 0; b < 256; ++b) {
        const uint8_t byte = static_cast<uint8_t>(b);
        std::string utf8;
        iconv(c.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        const size_t used = convert_some(c.cd, &byte, 1, utf8);
        size_t pos = 0;
        const char32_t cp = used == 1 && !utf8.empty() ? text::next_scalar(utf8, pos) : REPLACEMENT;
        (*table)[b] = pos == utf8.size() ? cp : REPLACEMENT;
    }
    return table;
}

// The tables are built once per page and shared read-only afterwards.
const ByteTable* table_of(const PageName& page) {
    static std::mutex mu;
    static std::vector<std::pair<uint16_t, std::unique_ptr<ByteTable>>> tables;
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& [cp, t] : tables)
        if (cp == page.codepage) return t.get();
    tables.emplace_back(page.codepage, make_table(page.iconv_name));
    return tables.back().second.get();
}

std::string decode_double_byte(Bytes bytes, const PageName& page) {
    std::string out;
    Converter c(page.iconv_name);
    if (!c.ok()) {
        for (uint8_t b : bytes) text::append_utf8(out, b < 0x80 ? char32_t{b} : REPLACEMENT);
        return out;
    }
    out.reserve(bytes.size() * 2);
    size_t pos = 0;
    while (pos < bytes.size()) {
        pos += convert_some(c.cd, bytes.data() + pos, bytes.size() - pos, out);
        if (pos >= bytes.size()) break;
        // A byte that starts no character of the page: one replacement, then go on after it.
        text::append_utf8(out, REPLACEMENT);
        ++pos;
        iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace

std::string decode_codepage(Bytes bytes, uint16_t codepage) {
    std::string out;
    bool ascii = true;
    for (uint8_t b : bytes) ascii = ascii && b < 0x80;
    if (ascii) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (codepage == 10000 || codepage == 32768) {  // Mac Roman, Excel's number and the Mac's
        for (uint8_t b : bytes) text::append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{MAC_ROMAN_HIGH[b - 0x80]});
        return out;
    }
    const PageName* page = page_of(codepage);
    if (page != nullptr && page->double_byte) return decode_double_byte(bytes, *page);
    const ByteTable* table = page != nullptr ? table_of(*page) : nullptr;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (uint8_t b : bytes) {
        if (b < 0x80) out.push_back(static_cast<char>(b));
        else text::append_utf8(out, table != nullptr ? (*table)[b] : REPLACEMENT);
    }
    return out;
}

}  // namespace tavro::sheetreader::xls
