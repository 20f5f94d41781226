// The integrity step of an inspection: each entry decompressed within a bound that the file
// cannot raise, its CRC-32 computed over what came out, and names that occur twice.
#include <libdeflate.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <fmt/format.h>

#include "pool/pool.hpp"
#include "turbo/validate/validate.hpp"
#include "turbo/write/zip/zip.hpp"
#include "turbo/zipmin/inflate_stream.hpp"
#include "turbo/zipmin/zipmin.hpp"

namespace tavro::turbo::validate {

namespace {

// Deflate cannot expand its input by more than this (258 bytes from a 2-bit code, plus block
// overhead), so a declared size beyond it is a lie, whatever the file says.
constexpr uint64_t MAX_DEFLATE_RATIO = 1032;
constexpr uint64_t DEFLATE_SLACK = 64 * 1024;

// The CRC-32 of A followed by B from the CRC-32s of both and B's length: the register is carried
// over B's length of zero bits by repeated squaring of the one-zero-bit operator over GF(2).
uint32_t gf2_times(const uint32_t* mat, uint32_t vec) {
    uint32_t sum = 0;
    for (; vec; vec >>= 1, ++mat)
        if (vec & 1) sum ^= *mat;
    return sum;
}

void gf2_square(uint32_t* square, const uint32_t* mat) {
    for (int n = 0; n < 32; ++n) square[n] = gf2_times(mat, mat[n]);
}

uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b) {
    if (len_b == 0) return crc_a;
    uint32_t even[32], odd[32];
    odd[0] = 0xEDB88320u;  // the reflected polynomial: one zero bit
    for (int n = 1; n < 32; ++n) odd[n] = uint32_t{1} << (n - 1);
    gf2_square(even, odd);  // two zero bits
    gf2_square(odd, even);  // four
    for (;;) {  // a byte, then every further power of two bytes
        gf2_square(even, odd);
        if (len_b & 1) crc_a = gf2_times(even, crc_a);
        if ((len_b >>= 1) == 0) break;
        gf2_square(odd, even);
        if (len_b & 1) crc_a = gf2_times(odd, crc_a);
        if ((len_b >>= 1) == 0) break;
    }
    return crc_a ^ crc_b;
}

// The operator carrying a CRC-32 register over `len` zero bytes as one matrix, for joining many
// pieces of one length at the cost of one product each.
struct ZerosOperator {
    uint32_t m[32];
};

ZerosOperator zeros_operator(uint64_t len) {
    ZerosOperator out;
    for (int n = 0; n < 32; ++n) out.m[n] = uint32_t{1} << n;
    const auto then = [&out](const uint32_t* step) {
        uint32_t next[32];
        for (int n = 0; n < 32; ++n) next[n] = gf2_times(step, out.m[n]);
        std::copy(next, next + 32, out.m);
    };
    uint32_t even[32], odd[32];
    odd[0] = 0xEDB88320u;
    for (int n = 1; n < 32; ++n) odd[n] = uint32_t{1} << (n - 1);
    gf2_square(even, odd);
    gf2_square(odd, even);
    while (len != 0) {  // as crc32_combine, the powers kept instead of applied
        gf2_square(even, odd);
        if (len & 1) then(even);
        if ((len >>= 1) == 0) break;
        gf2_square(odd, even);
        if (len & 1) then(odd);
        len >>= 1;
    }
    return out;
}

// The CRC-32 of a large buffer computed in pieces on the worker pool and joined.
uint32_t crc32_of(Bytes data) {
    constexpr size_t PIECE = size_t{4} << 20;
    if (data.size() < 2 * PIECE || pool::thread_count() < 2)
        return static_cast<uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
    const size_t pieces = (data.size() + PIECE - 1) / PIECE;
    const auto crcs = pool::parallel_map(pieces, [&](size_t i) {
        const Bytes piece = data.subspan(i * PIECE, std::min(PIECE, data.size() - i * PIECE));
        return static_cast<uint32_t>(libdeflate_crc32(0, piece.data(), piece.size()));
    });
    uint32_t crc = crcs[0];
    for (size_t i = 1; i < pieces; ++i) crc = crc32_combine(crc, crcs[i], std::min(PIECE, data.size() - i * PIECE));
    return crc;
}

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
};

}  // namespace

uint64_t default_inflate_budget() {
    // The editor refuses a part past the same share of memory: one budget for every function.
    return zipmin::part_memory_budget();
}

namespace zip {

std::string folded_name(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string mended_name(std::string_view name) {
    std::string out(name.substr(std::min(name.size(), name.find_first_not_of("/\\"))));
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

namespace {

// Why the ZIP writer refuses a name ("is absolute", "leaves its folder (\"..\")"), absent when it
// takes it.
std::optional<std::string> refusal(std::string_view name) {
    const auto checked = write::zip::check_entry_name(name);
    if (checked) return std::nullopt;
    std::string why = checked.error().message;
    constexpr std::string_view LEAD = "zip entry name ";
    if (why.starts_with(LEAD)) why.erase(0, LEAD.size());
    if (const size_t colon = why.rfind(": \""); colon != std::string::npos) why.resize(colon);
    return why;
}

}  // namespace

void check_duplicate_names(const std::vector<zipmin::ZipEntryMeta>& entries, ValidateReport& report) {
    // Part names compare without regard to ASCII case: a name that differs from an earlier one
    // only so is the same part again.
    std::map<std::string, std::string_view> seen;
    for (const auto& e : entries) {
        const auto [it, first] = seen.try_emplace(folded_name(e.name), e.name);
        if (first) continue;
        report.add(FindingCode::DuplicateEntry, Severity::Error, e.name, std::nullopt,
                   it->second == e.name
                       ? fmt::format("entry {} appears more than once in the central directory; readers take its "
                                     "first copy and never see this one",
                                     e.name)
                       : fmt::format("entry {} names the part of the earlier entry {} (part names compare without "
                                     "regard to case); readers take that one and never see this one",
                                     e.name, it->second));
    }
}

void check_entry_names(const std::vector<zipmin::ZipEntryMeta>& entries, ValidateReport& report,
                       std::vector<repair::Fix>& fixes) {
    std::set<std::string> taken;  // every name the copy will hold, folded as the ZIP writer compares them
    for (const auto& e : entries)
        if (mended_name(e.name) == e.name) taken.insert(folded_name(e.name));
    std::set<std::string_view> seen;
    for (const auto& e : entries) {
        if (!seen.insert(e.name).second) continue;
        const std::string proper = mended_name(e.name);
        if (proper == e.name) {
            // A name no copy can hold (one that leaves its folder, a drive letter): no reader
            // finds the part, and a repair leaves the entry out.
            if (const auto why = refusal(e.name))
                report.add(FindingCode::CorruptZip, Severity::Error, e.name, std::nullopt,
                           fmt::format("entry name {} {}: no reader finds it as a part, and a repair leaves the "
                                       "entry out",
                                       e.name, *why),
                           true);
            continue;
        }
        const bool writable = !proper.empty() && !refusal(proper);
        const bool free = writable && taken.insert(folded_name(proper)).second;
        std::string message;
        if (proper.empty())
            message = fmt::format("entry name {} holds no part name; a repair leaves the entry out", e.name);
        else
            message = fmt::format("entry name {} {}: readers look for the part as {}{}", e.name,
                                  e.name.front() == '/'    ? "begins with '/'"
                                  : e.name.front() == '\\' ? "begins with '\\'"
                                                           : "separates its folders with '\\'",
                                  proper,
                                  free       ? ""
                                  : writable ? ", which another entry is named; a repair leaves the entry out"
                                             : ", which is no part name either; a repair leaves the entry out");
        // Renamed or left out, a repair mends the name.
        report.add(FindingCode::CorruptZip, Severity::Error, e.name, std::nullopt, std::move(message),
                   free || refusal(e.name).has_value());
        if (!free) continue;
        repair::Fix fix;
        fix.kind = repair::FixKind::RenameEntry;
        fix.part = e.name;
        fix.value = proper;
        fix.description = fmt::format("renamed entry {} to {}", e.name, proper);
        fix.severity = Severity::Error;
        fix.code = FindingCode::CorruptZip;
        fixes.push_back(std::move(fix));
    }
}

std::vector<std::pair<zipmin::EntrySizes, std::string_view>> other_readings(Bytes file, const zipmin::ZipEntryMeta& e) {
    std::vector<std::pair<zipmin::EntrySizes, std::string_view>> out;
    const auto add = [&](std::optional<zipmin::EntrySizes> s, std::string_view where) {
        if (!s || (s->compressed_size == e.compressed_size && s->uncompressed_size == e.uncompressed_size)) return;
        if (e.data_offset > file.size() || s->compressed_size > file.size() - e.data_offset) return;
        for (const auto& [seen, _] : out)
            if (seen.compressed_size == s->compressed_size && seen.uncompressed_size == s->uncompressed_size) return;
        out.emplace_back(*s, where);
    };
    const auto local = zipmin::local_sizes(file, e);
    add(local, "its local header");
    // Both headers agreeing, the sizes are what the writer wrote: the entry is damaged or too
    // large, and a walk of its whole stream would only say so again.
    if (!local || local->compressed_size != e.compressed_size || local->uncompressed_size != e.uncompressed_size)
        add(zipmin::stream_sizes(file, e), "its Deflate stream's own end");
    return out;
}

Result<Inflated> inflate_checked(Bytes stored, const zipmin::ZipEntryMeta& entry, uint64_t cap, bool keep) {
    const uint64_t declared = entry.uncompressed_size;
    Inflated out;
    if (entry.method == 0) {
        if (stored.size() != declared)
            return error::fail(TurboError::Inflate(
                fmt::format("stored entry holds {} bytes but declares {}", stored.size(), declared)));
        if (keep && declared > cap)
            return error::fail(TurboError::Inflate(
                fmt::format("entry of {} bytes exceeds the inspection's memory budget", declared)));
        out.crc = static_cast<uint32_t>(libdeflate_crc32(0, stored.data(), stored.size()));
        if (keep) out.bytes = PartBytes(stored.begin(), stored.end());
        return out;
    }
    if (entry.method != 8)
        return error::fail(TurboError::Inflate(fmt::format("unsupported compression method {}", entry.method)));

    uint64_t most = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(stored.size()), MAX_DEFLATE_RATIO, &most) ||
        __builtin_add_overflow(most, DEFLATE_SLACK, &most))
        most = UINT64_MAX;
    if (declared > most)
        return error::fail(TurboError::Inflate(fmt::format(
            "declared size {} is more than {} compressed bytes can inflate to", declared, stored.size())));
    if (declared > cap)
        return error::fail(TurboError::Inflate(
            fmt::format("entry of {} bytes exceeds the inspection's memory budget", declared)));

    // The buffer is exactly the declared size: a stream that produces more stops at its end
    // (libdeflate reports the lack of space) instead of growing anything.
    Decompressor dec;
    if (dec.d == nullptr) throw std::bad_alloc();
    PartBytes::Vector buf;
    buf.reserve(static_cast<size_t>(declared));
    zipmin::advise_huge_pages(buf.data(), declared);
    buf.resize(static_cast<size_t>(declared));
    static const uint8_t EMPTY = 0;
    size_t produced = 0;
    const libdeflate_result r =
        libdeflate_deflate_decompress(dec.d, stored.empty() ? &EMPTY : stored.data(), stored.size(),
                                      buf.empty() ? nullptr : buf.data(), buf.size(), &produced);
    switch (r) {
        case LIBDEFLATE_SUCCESS: break;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return error::fail(TurboError::Inflate(fmt::format("data inflates past its declared size {}", declared)));
        default: return error::fail(TurboError::Inflate("BadData"));
    }
    if (produced != declared)
        return error::fail(
            TurboError::Inflate(fmt::format("data inflates to {} bytes but declares {}", produced, declared)));
    out.crc = crc32_of(buf);
    if (keep) out.bytes = PartBytes(std::move(buf));
    return out;
}

Result<Inflated> inflate_kept(Bytes stored, const zipmin::ZipEntryMeta& entry, uint64_t cap, const ReadySoFar& ready,
                              const std::function<bool()>& stopped) {
    // Below this the pieces would be few: the whole decode and a pooled CRC are as quick.
    constexpr uint64_t STREAM_FROM = uint64_t{16} << 20;
    constexpr size_t CRC_PIECE = size_t{2} << 20;
    const uint64_t declared = entry.uncompressed_size;
    uint64_t most = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(stored.size()), MAX_DEFLATE_RATIO, &most) ||
        __builtin_add_overflow(most, DEFLATE_SLACK, &most))
        most = UINT64_MAX;
    if (entry.method != 8 || declared < STREAM_FROM || declared > most || declared > cap || pool::thread_count() < 2)
        return inflate_checked(stored, entry, cap, true);

    {
        zipmin::InflateStream stream(stored, declared);
        std::deque<std::pair<uint32_t, size_t>> crcs;  // each piece's CRC-32 and length, in order
        size_t crc_at = 0;
        pool::TaskGroup tasks;  // declared after the stream: waited for before its buffer goes
        // Pieces of one length but the last, so that one operator joins them all.
        const auto crc_piece = [&](Bytes all, size_t to) {
            auto& slot = crcs.emplace_back(0, to - crc_at);
            const Bytes piece = all.subspan(crc_at, to - crc_at);
            tasks.run([&slot, piece] { slot.first = static_cast<uint32_t>(libdeflate_crc32(0, piece.data(), piece.size())); });
            crc_at = to;
        };
        while (stream.next()) {
            if (stopped && stopped()) {
                tasks.wait();
                return error::fail(TurboError::Inflate("stopped before the entry was decompressed"));
            }
            const Bytes so_far = stream.ready();
            while (so_far.size() - crc_at >= CRC_PIECE) crc_piece(so_far, crc_at + CRC_PIECE);
            if (ready) ready(so_far, false, tasks);
        }
        const Bytes all = stream.ready();
        if (stream.done() && all.size() == declared) {
            if (all.size() > crc_at) crc_piece(all, all.size());
            if (ready) ready(all, true, tasks);
            tasks.wait();
            Inflated out;
            static const ZerosOperator whole_piece = zeros_operator(CRC_PIECE);
            out.crc = crcs[0].first;
            for (size_t i = 1; i < crcs.size(); ++i)
                out.crc = crcs[i].second == CRC_PIECE ? gf2_times(whole_piece.m, out.crc) ^ crcs[i].first
                                                      : crc32_combine(out.crc, crcs[i].first, crcs[i].second);
            out.bytes = PartBytes(stream.take());
            return out;
        }
        tasks.wait();
    }  // the failed stream's buffer is given back before the whole decode takes its own
    return inflate_checked(stored, entry, cap, true);
}

}  // namespace zip
}  // namespace tavro::turbo::validate
