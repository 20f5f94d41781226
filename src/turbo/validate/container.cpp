// Compound files (OLE/CFB) are only classified: the names of the directory's entries tell an
// encrypted package from a legacy binary workbook. No stream is read. Every number comes from
// the file, so each sector is range checked and every walk is bounded.
#include <string>
#include <vector>

#include "turbo/validate/validate.hpp"

namespace tavro::turbo::validate::container {

namespace {

constexpr uint32_t END_OF_CHAIN = 0xFFFFFFFE;
constexpr uint32_t MAX_REGULAR_SECTOR = 0xFFFFFFEF;
constexpr uint32_t MAX_FAT_SECTORS = 4096;
constexpr uint32_t MAX_DIRECTORY_SECTORS = 4096;
constexpr size_t HEADER_SIZE = 512;
constexpr size_t HEADER_DIFAT = 109;
constexpr size_t DIR_ENTRY_SIZE = 128;

uint16_t u16(Bytes b, size_t pos) { return static_cast<uint16_t>(b[pos] | (b[pos + 1] << 8)); }
uint32_t u32(Bytes b, size_t pos) { return zipmin::u32le(b, pos); }

struct Seen {
    bool encrypted = false;  // an entry named EncryptionInfo
    bool biff = false;       // an entry named Workbook or Book
};

// What the directory's entry names say, or absent when the directory cannot be read. Names are
// looked at as they are met, never collected: a chain may visit one sector many times.
std::optional<Seen> directory_names(Bytes b) {
    if (b.size() < HEADER_SIZE) return std::nullopt;
    const uint16_t shift = u16(b, 30);
    const uint32_t fat_sectors = u32(b, 44);
    if (shift < 7 || shift > 20 || fat_sectors < 1 || fat_sectors > MAX_FAT_SECTORS) return std::nullopt;
    const uint64_t sector = uint64_t{1} << shift;
    // Sector n lies at (n + 1) * sector; the caller checks the whole sector lies in the file.
    auto sector_at = [&](uint32_t n) -> std::optional<uint64_t> {
        const uint64_t start = (static_cast<uint64_t>(n) + 1) * sector;  // < 2^53, no overflow
        if (start > b.size() || b.size() - start < sector) return std::nullopt;
        return start;
    };

    // The FAT is read in place through the DIFAT's sector starts (never copied: the header may
    // list one large sector many times).
    std::vector<uint64_t> fat_starts;
    const size_t listed = std::min<size_t>(fat_sectors, HEADER_DIFAT);
    for (size_t i = 0; i < listed; ++i) {
        const uint32_t s = u32(b, 76 + i * 4);
        if (s >= END_OF_CHAIN) break;
        const auto start = sector_at(s);
        if (!start) return std::nullopt;
        fat_starts.push_back(*start);
    }
    if (fat_starts.empty()) return std::nullopt;
    const uint64_t per_sector = sector / 4;
    const uint64_t fat_count = per_sector * fat_starts.size();

    Seen seen;
    uint32_t current = u32(b, 48);
    if (current >= END_OF_CHAIN) return std::nullopt;
    for (uint32_t visited = 0; current <= MAX_REGULAR_SECTOR && visited < MAX_DIRECTORY_SECTORS; ++visited) {
        const auto start = sector_at(current);
        if (!start) return std::nullopt;
        for (uint64_t e = 0; e + DIR_ENTRY_SIZE <= sector; e += DIR_ENTRY_SIZE) {
            const size_t at = static_cast<size_t>(*start + e);
            const uint16_t len = u16(b, at + 64);
            if (len == 0 || len % 2 != 0 || len > 64) break;
            std::u16string name;
            bool empty = false;
            for (size_t k = 0; k < len / 2; ++k) {
                const char16_t unit = u16(b, at + k * 2);
                if (unit == 0) {
                    empty = name.empty();
                    break;
                }
                if (unit >= 0xD800 && unit <= 0xDFFF) return std::nullopt;
                name.push_back(unit);
            }
            if (empty || name.empty()) break;
            seen.encrypted = seen.encrypted || name == u"EncryptionInfo";
            seen.biff = seen.biff || name == u"Workbook" || name == u"Book";
        }
        if (current >= fat_count) break;
        current = u32(b, static_cast<size_t>(fat_starts[current / per_sector] + (current % per_sector) * 4));
        if (current >= END_OF_CHAIN) break;
    }
    return seen;
}

}  // namespace

void classify_cfb(Bytes bytes, ValidateReport& report) {
    const auto names = directory_names(bytes);
    FindingCode code = FindingCode::UnknownCfb;
    std::string message;
    if (!names) {
        message = "OLE/CFB container whose directory could not be read";
    } else {
        if (names->encrypted) {
            code = FindingCode::EncryptedWorkbook;
            message = "encrypted workbook (ECMA-376 OLE/CFB); validation cannot read it - use the encryption-aware path";
        } else if (names->biff) {
            code = FindingCode::LegacyBiff;
            message = "legacy .xls (BIFF) container, not OOXML - use the legacy reader";
        } else {
            message = "OLE/CFB container that is neither an encrypted OOXML package nor a recognized BIFF workbook";
        }
    }
    report.add(code, Severity::Error, "package", std::nullopt, std::move(message));
}

}  // namespace tavro::turbo::validate::container
