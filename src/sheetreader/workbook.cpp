#include "sheetreader/workbook.hpp"

#include <algorithm>
#include <string_view>

#include "sheetreader/ods/ods.hpp"
#include "sheetreader/xls/biff.hpp"
#include "sheetreader/xls/xls.hpp"
#include "sheetreader/xlsb/xlsb.hpp"
#include "sheetreader/xlsx/xlsx.hpp"
#include "text/ascii.hpp"
#include "turbo/crypto/cfb.hpp"
#include "turbo/fsio/fsio.hpp"
#include "turbo/zipmin/zipmin.hpp"

namespace tavro::sheetreader {

namespace {

constexpr std::string_view ODS_MIMETYPE = "application/vnd.oasis.opendocument.spreadsheet";
constexpr uint8_t CFB_MAGIC[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool is_cfb(Bytes b) { return b.size() >= 8 && std::equal(CFB_MAGIC, CFB_MAGIC + 8, b.begin()); }

bool has_entry(Bytes b, std::string_view name) {
    const auto e = turbo::zipmin::find_entry(b, name);
    return e && e->has_value();
}

// An OpenDocument package names its type in a stored `mimetype` entry; a package without one
// still counts when it holds the spreadsheet content part.
bool is_ods_package(Bytes b) {
    if (const auto m = turbo::zipmin::read_entry(b, "mimetype"); m && m->has_value()) {
        std::string_view t = as_text(**m);
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.remove_suffix(1);
        return t == ODS_MIMETYPE;
    }
    return has_entry(b, "content.xml");
}

// An OLE container that holds an encrypted package is refused whatever the file is called.
Result<void> refuse_encrypted(Bytes b) {
    if (!is_cfb(b)) return {};
    const auto cfb = turbo::crypto::cfb::Cfb::parse(b);
    if (cfb && cfb->has_value() && (*cfb)->kind() == turbo::crypto::cfb::CfbKind::Encrypted)
        return core::fail("workbook is encrypted");
    return {};
}

std::string_view format_name(core::Format f) {
    switch (f) {
        case core::Format::Xlsx: return "xlsx";
        case core::Format::Xlsb: return "xlsb";
        case core::Format::Xls: return "xls";
        case core::Format::Ods: return "ods";
    }
    return "?";
}

Result<std::unique_ptr<core::Book>> open_as(core::Format format, std::shared_ptr<const std::vector<uint8_t>> bytes) {
    switch (format) {
        case core::Format::Xlsx: return xlsx::open(std::move(bytes));
        case core::Format::Xlsb: return xlsb::open(std::move(bytes));
        case core::Format::Xls: return xls::open(std::move(bytes));
        case core::Format::Ods: return ods::open(std::move(bytes));
    }
    return core::fail("unknown workbook format " + std::string(format_name(format)));
}

std::optional<core::Format> format_from_extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = text::ascii_lower(c);
    if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return core::Format::Xlsx;
    if (ext == "xlsb") return core::Format::Xlsb;
    if (ext == "xls" || ext == "xla") return core::Format::Xls;
    if (ext == "ods") return core::Format::Ods;
    return std::nullopt;
}

Result<std::unique_ptr<core::Book>> open_detected(std::shared_ptr<const std::vector<uint8_t>> bytes) {
    const Bytes b(*bytes);
    if (b.empty()) return core::fail("cannot read an empty workbook");
    const auto format = detect_format(b);
    // The xls reader refuses an encrypted compound file itself; for it the container is parsed
    // once fewer (a parse copies the whole file).
    if (format != core::Format::Xls) TAVRO_RETURN_IF_ERROR(refuse_encrypted(b));
    if (!format) return core::fail("unrecognised workbook format: neither an xlsx, xlsb or ods package nor an xls file");
    return open_as(*format, std::move(bytes));
}

}  // namespace

std::optional<core::Format> detect_format(Bytes bytes) {
    if (is_cfb(bytes)) {
        const auto cfb = turbo::crypto::cfb::Cfb::parse(bytes);
        if (cfb && cfb->has_value() && (*cfb)->kind() == turbo::crypto::cfb::CfbKind::LegacyBiff)
            return core::Format::Xls;
        return std::nullopt;
    }
    if (xls::is_bare_biff(bytes)) return core::Format::Xls;
    if (bytes.size() < 4 || bytes[0] != 'P' || bytes[1] != 'K') return std::nullopt;
    if (!turbo::zipmin::parse_eocd(bytes)) return std::nullopt;
    if (has_entry(bytes, "xl/workbook.xml")) return core::Format::Xlsx;
    if (has_entry(bytes, "xl/workbook.bin")) return core::Format::Xlsb;
    if (is_ods_package(bytes)) return core::Format::Ods;
    return std::nullopt;
}

Result<std::unique_ptr<core::Book>> open_bytes(std::shared_ptr<const std::vector<uint8_t>> bytes) {
    if (!bytes) return core::fail("cannot read an empty workbook");
    return open_detected(std::move(bytes));
}

Result<std::unique_ptr<core::Book>> open_path(const std::string& path) {
    auto data = turbo::fsio::read_file(path);
    if (!data) return core::fail(data.error().message);
    return open_file_contents(std::make_shared<const std::vector<uint8_t>>(std::move(*data)), path);
}

Result<std::unique_ptr<core::Book>> open_file_contents(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                                       const std::string& path) {
    const auto format = format_from_extension(path);
    if (!format) return open_detected(std::move(bytes));
    if (*format != core::Format::Xls) TAVRO_RETURN_IF_ERROR(refuse_encrypted(Bytes(*bytes)));
    return open_as(*format, std::move(bytes));
}

}  // namespace tavro::sheetreader
