#include "turbo/scan/parallel.hpp"

#include <algorithm>
#include <cstring>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "pool/pool.hpp"
#include "turbo/structural/xml.hpp"

namespace tavro::turbo::scan {

namespace {

using structural::find_bytes;
using structural::npos;

// More regions than this gain nothing and would only cost cut searches; the result does not
// depend on the number anyway.
constexpr size_t MAX_REGIONS = 4096;

// The next "<row" element start (followed by a space, '/' or '>') in [from, end).
size_t find_row_start(std::span<const uint8_t> part, size_t from, size_t end) {
    const auto hay = part.first(end);
    for (size_t q = find_bytes(hay, from, "<row"); q != npos; q = find_bytes(hay, q + 1, "<row")) {
        const size_t after = q + 4;
        if (after >= part.size()) return q;
        const uint8_t b = part[after];
        if (b == ' ' || b == '/' || b == '>') return q;
    }
    return npos;
}

// The first `needle` at or after `from`. The end tag of the sheet data sits at the far end of a
// part that may be hundreds of megabytes, so a long search is cut into pieces searched on the
// pool; the earliest piece with a hit holds the first occurrence (each piece also reaches
// needle - 1 bytes into the next, so a match across a cut is found by the piece it starts in).
size_t find_first(std::span<const uint8_t> part, size_t from, std::string_view needle) {
    constexpr size_t PIECE = size_t{4} << 20;
    if (from >= part.size() || part.size() - from <= 2 * PIECE) return find_bytes(part, from, needle);
    const size_t pieces = (part.size() - from + PIECE - 1) / PIECE;
    const auto hits = pool::parallel_map(pieces, [&](size_t i) {
        const size_t a = from + i * PIECE;
        const size_t b = std::min(part.size(), a + PIECE + needle.size() - 1);
        return find_bytes(part.first(b), a, needle);
    });
    for (const size_t h : hits)
        if (h != npos) return h;
    return npos;
}

std::vector<uint32_t> code_map(const Dict& from, Dict& into) {
    std::vector<uint32_t> m(from.size());
    for (size_t i = 0; i < m.size(); ++i) m[i] = into.intern_hashed(from.get(static_cast<uint32_t>(i)), from.hashes[i]);
    return m;
}

// The code maps of all regions' dictionaries into `into` (empty), exactly as interning every
// region's strings in region and code order would give them: merged codes follow first
// appearance. Finding each string's first copy is the costly part (a hash probe per string,
// hundreds of thousands on a large sheet) and runs in parallel: strings are split into shards by
// hash, so all copies of one string meet in one shard, and each shard is searched in region
// order by one task. Only the numbering of first copies, a linear pass, is left in sequence.
std::vector<std::vector<uint32_t>> merge_dicts(const std::vector<Partial>& regions, Dict& into) {
    const size_t n = regions.size();
    std::vector<std::vector<uint32_t>> codes(n);
    size_t total = 0;
    for (const auto& r : regions) total += r.dict.size();
    if (n < 2 || total < 65536) {
        into.reserve(total);
        for (size_t i = 0; i < n; ++i) codes[i] = code_map(regions[i].dict, into);
        return codes;
    }
    constexpr size_t SHARDS = 64;
    // Middle bits: the hash table places by the high bits and tags by the low ones.
    auto shard_of = [](uint64_t h) { return static_cast<size_t>((h >> 24) & (SHARDS - 1)); };
    // Per region and shard, the codes of the region's strings falling into the shard, in order.
    auto buckets = pool::parallel_map(n, [&](size_t i) {
        std::vector<std::vector<uint32_t>> b(SHARDS);
        const Dict& d = regions[i].dict;
        for (size_t k = 0; k < d.size(); ++k) b[shard_of(d.hashes[k])].push_back(static_cast<uint32_t>(k));
        return b;
    });
    // first[i][k]: the region (high 32 bits) and code (low 32 bits) of the first copy of region
    // i's string k; itself when it is the first. Each shard writes only its own strings' slots.
    std::vector<std::vector<uint64_t>> first(n);
    for (size_t i = 0; i < n; ++i) first[i].resize(regions[i].dict.size());
    auto ref = [](size_t i, uint32_t k) { return (uint64_t{i} << 32) | k; };
    auto text = [&](uint64_t r) { return regions[r >> 32].dict.get(static_cast<uint32_t>(r)); };
    pool::parallel_map(SHARDS, [&](size_t s) {
        boost::unordered_flat_map<uint64_t, uint64_t, IdentityHash> seen;
        boost::unordered_flat_map<uint64_t, std::vector<uint64_t>, IdentityHash> collided;
        for (size_t i = 0; i < n; ++i) {
            const Dict& d = regions[i].dict;
            for (const uint32_t k : buckets[i][s]) {
                const uint64_t self = ref(i, k);
                const auto [it, fresh] = seen.try_emplace(d.hashes[k], self);
                uint64_t found = it->second;
                if (!fresh && text(found) != d.get(k)) {
                    // Same hash, another string: the side list holds the others with this hash.
                    found = self;
                    auto& others = collided[d.hashes[k]];
                    for (const uint64_t o : others)
                        if (text(o) == d.get(k)) found = o;
                    if (found == self) others.push_back(self);
                }
                first[i][k] = found;
            }
        }
        return true;
    });
    buckets.clear();
    size_t bytes = 0;
    for (const auto& r : regions) bytes += r.dict.bytes.size();
    into.bytes.reserve(bytes);
    into.offsets.reserve(total + 1);
    into.hashes.reserve(total);
    for (size_t i = 0; i < n; ++i) {
        const Dict& d = regions[i].dict;
        codes[i].resize(d.size());
        for (size_t k = 0; k < d.size(); ++k) {
            const uint64_t f = first[i][k];
            codes[i][k] = f == ref(i, static_cast<uint32_t>(k))
                              ? into.append_unindexed(d.get(static_cast<uint32_t>(k)), d.hashes[k])
                              : codes[f >> 32][static_cast<uint32_t>(f)];
        }
    }
    return codes;
}

}  // namespace

Result<std::pair<size_t, size_t>> sheet_data_region(std::span<const uint8_t> part) {
    const size_t at = find_bytes(part, 0, "<sheetData");
    if (at == npos) return error::fail(TurboError::Format("missing <sheetData> in worksheet"));
    const void* gtp = std::memchr(part.data() + at, '>', part.size() - at);
    if (gtp == nullptr) return error::fail(TurboError::Format("unclosed <sheetData"));
    const size_t gt = static_cast<size_t>(static_cast<const uint8_t*>(gtp) - part.data());
    if (part[gt - 1] == '/') return std::pair{gt + 1, gt + 1};
    const size_t close = find_first(part, gt + 1, "</sheetData>");
    return std::pair{gt + 1, close == npos ? part.size() : close};
}

Result<Partial> parse_parallel(std::span<const uint8_t> part, size_t regions,
                               const std::shared_ptr<const StringArena>& shared_strings, ScanFlags flags) {
    const auto range = TAVRO_TRY(sheet_data_region(part));
    return parse_parallel(part, range, regions, shared_strings, flags);
}

Result<Partial> parse_parallel(std::span<const uint8_t> part, std::pair<size_t, size_t> range, size_t regions,
                               const std::shared_ptr<const StringArena>& shared_strings, ScanFlags flags) {
    const size_t end = std::min(range.second, part.size());
    const size_t start = std::min(range.first, end);
    regions = std::min(regions, MAX_REGIONS);
    std::vector<size_t> cuts{start};
    if (regions >= 2) {
        const size_t len = end - start;
        for (size_t k = 1; k < regions; ++k) {
            const auto f = static_cast<size_t>(start + static_cast<unsigned __int128>(k) * len / regions);
            const size_t q = find_row_start(part, f, end);
            if (q != npos && q < end && q > cuts.back()) cuts.push_back(q);
        }
    }
    cuts.push_back(end);
    const StringArena* sst = shared_strings.get();
    auto results = pool::parallel_map(cuts.size() - 1, [&](size_t i) {
        return parse_region(part, cuts[i], cuts[i + 1], i == 0, sst, flags);
    });
    std::vector<Partial> parts;
    parts.reserve(results.size());
    for (auto& r : results) {
        if (!r) return error::fail(std::move(r).error());
        parts.push_back(std::move(*r));
    }
    results.clear();
    return merge_partials(std::move(parts), flags);
}

Result<Partial> merge_partials(std::vector<Partial> regions, ScanFlags flags) {
    Partial m;
    if (regions.empty()) return m;
    m.header = std::move(regions.front().header);
    for (const auto& r : regions) m.ncols = std::max(m.ncols, r.ncols);
    m.ncols = std::max(m.ncols, m.header.size());

    // Where each region's leading rows (those before its first `r`) go: right after the last
    // data row of the regions before it; the header stands for data row -1.
    std::vector<uint32_t> head_off(regions.size());
    int64_t prev = -1;
    size_t rows = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        const Partial& r = regions[i];
        const int64_t off = prev + 1;
        if (r.head_rows > 0 && off + int64_t{r.head_rows} - 1 > int64_t{MAX_DATA_ROW})
            return error::fail(TurboError::Format("row number out of range"));
        head_off[i] = static_cast<uint32_t>(off);
        rows = std::max(rows, static_cast<size_t>(off + r.head_rows));
        rows = std::max(rows, r.rows);
        prev = r.anchored ? int64_t{r.last_row} : prev + r.head_rows;
    }
    auto resolve = [&](size_t i, uint32_t key) -> uint32_t {
        return (key & REL_ROW) ? head_off[i] + (key & ROW_MASK) : key;
    };
    m.rows = rows;

    std::vector<std::vector<uint32_t>> codes = merge_dicts(regions, m.dict);
    for (auto& r : regions) r.dict = Dict{};

    // Columns (and their style lists), each built by one task: later cells overwrite earlier
    // ones on the same row, in document order.
    const bool styles = flags.styles && m.ncols > 0;
    struct Built {
        Column column;
        StyleList styles;
    };
    auto built = pool::parallel_map(m.ncols, [&](size_t c) {
        Column::Kind kind = Column::Kind::Empty;
        for (const auto& r : regions) {
            if (c >= r.cells.size()) continue;
            if (r.cells[c].has_num) kind = Column::join(kind, Column::Kind::Numeric);
            if (r.cells[c].has_str) kind = Column::join(kind, Column::Kind::Str);
        }
        Built b{Column::of_kind(kind), {}};
        b.column.pad_to(rows);
        for (size_t i = 0; i < regions.size(); ++i) {
            if (c >= regions[i].cells.size()) continue;
            const CellList& l = regions[i].cells[c];
            const auto& map = codes[i];
            for (size_t k = 0; k < l.rows.size(); ++k) {
                const uint32_t key = l.rows[k];
                const uint32_t row = resolve(i, key & ~STR_CELL);
                const uint64_t bits = l.vals[k];
                if (key & STR_CELL) {
                    const auto code = static_cast<uint32_t>(bits);
                    b.column.push_str(row, code < map.size() ? map[code] : NULL_CODE);
                } else {
                    double v;
                    std::memcpy(&v, &bits, 8);
                    b.column.push_num(row, v);
                }
            }
        }
        if (styles) {
            size_t n = 0;
            for (const auto& r : regions) n += c < r.style_ids.size() ? r.style_ids[c].size() : 0;
            b.styles.reserve(n);
            for (size_t i = 0; i < regions.size(); ++i) {
                if (c >= regions[i].style_ids.size()) continue;
                for (const auto& e : regions[i].style_ids[c]) b.styles.push_back({resolve(i, e.row), e.style});
            }
        }
        // This column's region lists are spent: release them here, in parallel, rather than
        // one region after another below. Each task touches only its own column's slots.
        for (auto& r : regions) {
            if (c < r.cells.size()) r.cells[c] = CellList{};
            if (c < r.style_ids.size()) r.style_ids[c] = StyleList{};
        }
        return b;
    });
    m.columns.reserve(m.ncols);
    if (styles) m.style_ids.reserve(m.ncols);
    for (auto& b : built) {
        m.columns.push_back(std::move(b.column));
        if (styles) m.style_ids.push_back(std::move(b.styles));
    }
    built.clear();

    for (size_t i = 0; i < regions.size(); ++i) {
        Partial& r = regions[i];
        r.cells.clear();
        r.cells.shrink_to_fit();
        r.style_ids.clear();
        r.style_ids.shrink_to_fit();
        if (flags.formulas) {
            const auto fmap = code_map(r.formula_texts, m.formula_texts);
            auto text = [&](uint32_t code) { return code < fmap.size() ? fmap[code] : code; };
            for (FEntry e : r.formulas) {
                e.row = resolve(i, e.row);
                if (e.kind == FEntry::Kind::Shared) {
                    e.row_delta = 0;
                    e.col_delta = 0;
                } else {
                    e.text = text(e.text);
                }
                m.formulas.push_back(e);
            }
            for (AnchorDef a : r.anchors) {
                a.row = resolve(i, a.row);
                a.text = text(a.text);
                m.anchors.push_back(a);
            }
        }
        for (auto& e : r.errors) {
            e.row = resolve(i, e.row);
            m.errors.push_back(std::move(e));
        }
        if (flags.sheet_meta) {
            for (auto d : r.row_dims) {
                if (d.row & REL_ROW) d.row = resolve(i, d.row) + 2;
                m.row_dims.push_back(d);
            }
        }
        r = Partial{};
    }
    if (flags.sheet_meta && !m.row_dims.empty()) {
        boost::unordered_flat_set<uint32_t> seen;
        std::vector<meta::RowDim> kept;
        kept.reserve(m.row_dims.size());
        for (const auto& d : m.row_dims)
            if (seen.insert(d.row).second) kept.push_back(d);
        std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.row < b.row; });
        m.row_dims = std::move(kept);
    }
    m.first_row = 0;
    return m;
}

}  // namespace tavro::turbo::scan
