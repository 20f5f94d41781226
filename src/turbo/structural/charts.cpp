#include "turbo/structural/charts.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <memory>

#include "text/number.hpp"
#include "turbo/structural/drawings.hpp"
#include "turbo/zipmin/zipmin.hpp"

namespace tavro::turbo::structural {
namespace {

constexpr std::array<std::string_view, 16> CHART_GROUPS = {
    "barChart",     "bar3DChart",   "lineChart",  "line3DChart", "pieChart",   "pie3DChart",
    "scatterChart", "areaChart",    "area3DChart", "radarChart", "bubbleChart", "doughnutChart",
    "ofPieChart",   "stockChart",   "surfaceChart", "surface3DChart",
};

bool is_chart_group(std::string_view local) {
    return std::find(CHART_GROUPS.begin(), CHART_GROUPS.end(), local) != CHART_GROUPS.end();
}

// "bar3DChart" folds into bar; the groups without a plain kind keep their element name.
ChartType chart_type_of(std::string_view local) {
    std::string_view stem = local;
    if (stem.ends_with("Chart")) stem.remove_suffix(5);
    if (stem.ends_with("3D")) stem.remove_suffix(2);
    using K = ChartType::Kind;
    static constexpr std::pair<std::string_view, K> plain[] = {
        {"bar", K::Bar},   {"line", K::Line},   {"pie", K::Pie},       {"scatter", K::Scatter},
        {"area", K::Area}, {"radar", K::Radar}, {"bubble", K::Bubble}, {"doughnut", K::Doughnut},
    };
    for (const auto& [name, kind] : plain)
        if (stem == name) return ChartType{kind, {}};
    return ChartType{K::Other, std::string(local)};
}

// The text region of the first `title` in `region`: from its '<' to the '<' of the first title
// closing tag after its start tag (or to the region's end).
std::optional<Bytes> title_region(Bytes region) {
    const auto lt = find_open_local(region, 0, "title");
    if (!lt) return std::nullopt;
    const size_t gt = find_byte(region, *lt, '>');
    if (gt == NPOS) return region.subspan(*lt);
    const auto close = find_close_local(region, gt + 1, "title");
    return region.subspan(*lt, (close ? *close : region.size()) - *lt);
}

std::optional<std::string> non_empty(std::optional<std::string> s) {
    if (s && s->empty()) return std::nullopt;
    return s;
}

// The point values of the first cache element named `cache` in `region`, sorted by index.
// `value_of(point_content)` gives a point's value or nothing to drop it.
template <class T, class ValueOf>
std::optional<std::vector<T>> parse_cache(Bytes region, std::string_view cache, ValueOf&& value_of) {
    const auto lt = find_open_local(region, 0, cache);
    if (!lt) return std::nullopt;
    const size_t tag_gt = find_byte(region, *lt, '>');
    if (tag_gt == NPOS) return std::nullopt;
    const auto close = find_close_local(region, tag_gt + 1, cache);
    const Bytes content = region.subspan(*lt, (close ? *close : region.size()) - *lt);

    std::vector<std::pair<uint32_t, T>> points;
    size_t i = 0;
    while (auto pt = find_open_local(content, i, "pt")) {
        const size_t gt = find_byte(content, *pt, '>');
        if (gt == NPOS) break;  // a start tag cut off by the end of the cache: nothing more to read
        const Bytes tag = content.subspan(*pt, gt + 1 - *pt);
        const auto raw_idx = find_attr(tag, "idx");
        const auto idx = raw_idx ? text::parse_int<uint32_t>(as_text(*raw_idx), text::Plus::Accept) : std::nullopt;
        const auto index = idx.value_or(static_cast<uint32_t>(std::min<size_t>(points.size(), UINT32_MAX)));
        // A self-closing point has no value; it must not borrow the next point's.
        Bytes body;
        if (content[gt - 1] == '/') {
            i = gt + 1;
        } else {
            const auto end = find_close_local(content, gt + 1, "pt");
            body = content.subspan(gt + 1, (end ? *end : content.size()) - gt - 1);
            i = end ? *end + 1 : content.size();
        }
        if (auto v = value_of(body)) points.emplace_back(index, std::move(*v));
    }
    if (points.empty()) return std::nullopt;
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> out;
    out.reserve(points.size());
    for (auto& p : points) out.push_back(std::move(p.second));
    return out;
}

// One `ser` element.
SeriesMeta parse_series(Bytes ser, std::vector<uint8_t>& scratch) {
    SeriesMeta s;
    if (const auto tx = child_elem_region(ser, "tx")) {
        if (const auto str_ref = child_elem_region(*tx, "strRef")) {
            std::tie(s.title_ref, s.title_cache) = parse_ref_and_str_cache(*str_ref, scratch);
        } else if (auto v = first_elem_text(*tx, "v", scratch)) {
            s.title_ref = "lit:" + *v;
        }
    }
    auto cat = child_elem_region(ser, "cat");
    if (!cat) cat = child_elem_region(ser, "xVal");
    if (cat) {
        if (const auto str_ref = child_elem_region(*cat, "strRef")) {
            std::tie(s.categories_ref, s.categories_cache) = parse_ref_and_str_cache(*str_ref, scratch);
        } else if (const auto num_ref = child_elem_region(*cat, "numRef")) {
            // Numeric categories keep their reference; their points are not kept as texts.
            s.categories_ref = non_empty(first_elem_text(*num_ref, "f", scratch));
            s.categories_cache = parse_str_cache(*num_ref, scratch);
        }
    }
    auto val = child_elem_region(ser, "val");
    if (!val) val = child_elem_region(ser, "yVal");
    if (val) {
        if (const auto num_ref = child_elem_region(*val, "numRef")) {
            std::tie(s.values_ref, s.values_cache) = parse_ref_and_num_cache(*num_ref, scratch);
        } else if (const auto str_ref = child_elem_region(*val, "strRef")) {
            s.values_ref = non_empty(first_elem_text(*str_ref, "f", scratch));
        }
    }
    return s;
}

}  // namespace

std::optional<std::vector<std::string>> parse_str_cache(Bytes region, std::vector<uint8_t>& scratch) {
    return parse_cache<std::string>(region, "strCache", [&](Bytes body) -> std::optional<std::string> {
        return first_elem_text(body, "v", scratch).value_or(std::string());
    });
}

std::optional<std::vector<double>> parse_num_cache(Bytes region, std::vector<uint8_t>& scratch) {
    return parse_cache<double>(region, "numCache", [&](Bytes body) -> std::optional<double> {
        const auto v = first_elem_text(body, "v", scratch);
        if (!v) return std::nullopt;
        return text::parse_f64(*v, text::Plus::Accept);
    });
}

std::pair<std::optional<std::string>, std::optional<std::vector<std::string>>> parse_ref_and_str_cache(
    Bytes str_ref, std::vector<uint8_t>& scratch) {
    auto ref = non_empty(first_elem_text(str_ref, "f", scratch));
    return {std::move(ref), parse_str_cache(str_ref, scratch)};
}

std::pair<std::optional<std::string>, std::optional<std::vector<double>>> parse_ref_and_num_cache(
    Bytes num_ref, std::vector<uint8_t>& scratch) {
    auto ref = non_empty(first_elem_text(num_ref, "f", scratch));
    return {std::move(ref), parse_num_cache(num_ref, scratch)};
}

ChartMeta parse_chart(Bytes part, uint32_t sheet, std::string part_name, ChartAnchor anchor) {
    ChartMeta c;
    c.part = std::move(part_name);
    c.anchor = anchor;
    c.sheet = sheet;
    std::vector<uint8_t> scratch;

    // The chart title is the first `title` before the plot area: titles after it belong to the
    // axes, the legend or data labels.
    const size_t p = find_open_local(part, 0, "plotArea").value_or(part.size());
    if (const auto region = title_region(part.first(p))) {
        std::string text = concat_t_texts(*region, scratch);
        if (!text.empty()) {
            c.title = std::move(text);
        } else {
            // A title taken from a cell has no text of its own, only the reference.
            c.title = non_empty(first_elem_text(*region, "f", scratch));
        }
    }

    Bytes plot;
    if (p < part.size()) {
        const auto close = find_close_local(part, p, "plotArea");
        plot = part.subspan(p, (close ? *close : part.size()) - p);
    }

    // Chart groups and their series, in document order.
    size_t i = 0;
    while (auto tag = next_start_tag(plot, i)) {
        if (!is_chart_group(tag->local)) {
            i = tag->lt + 1;
            continue;
        }
        c.chart_types.push_back(chart_type_of(tag->local));
        const size_t end = element_end(plot, tag->lt, tag->local);
        const Bytes group = plot.subspan(tag->lt, end - tag->lt);
        size_t j = 0;
        while (auto ser = find_open_local(group, j, "ser")) {
            const size_t ser_end = element_end(group, *ser, "ser");
            c.series.push_back(parse_series(group.subspan(*ser, ser_end - *ser), scratch));
            j = ser_end;
        }
        i = end;
    }

    // Axis titles: category axes give x; value and date axes give y, or both x and y when the
    // chart has no titled category axis (a scatter chart's two value axes).
    std::vector<std::string> cat_titles, val_titles;
    i = 0;
    while (auto tag = next_start_tag(plot, i)) {
        const bool is_cat = tag->local == "catAx";
        if (!is_cat && tag->local != "valAx" && tag->local != "dateAx") {
            i = tag->lt + 1;
            continue;
        }
        const size_t end = element_end(plot, tag->lt, tag->local);
        if (const auto region = title_region(plot.subspan(tag->lt, end - tag->lt))) {
            std::string text = concat_t_texts(*region, scratch);
            if (!text.empty()) (is_cat ? cat_titles : val_titles).push_back(std::move(text));
        }
        i = end;
    }
    if (!cat_titles.empty()) {
        c.x_axis_title = std::move(cat_titles[0]);
        if (!val_titles.empty()) c.y_axis_title = std::move(val_titles[0]);
    } else {
        if (!val_titles.empty()) c.x_axis_title = std::move(val_titles[0]);
        if (val_titles.size() > 1) c.y_axis_title = std::move(val_titles[1]);
    }
    return c;
}

}  // namespace tavro::turbo::structural

namespace tavro::turbo {

namespace {

using structural::RelKind;
using structural::RelMap;

// The folder of a part name, with its trailing slash ("" at the package root).
std::string_view folder_of(std::string_view part) {
    const size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : part.substr(0, slash + 1);
}

// Where a part's relationships live: "_rels/{file}.rels" in the part's own folder.
std::string rels_name_of(std::string_view part) {
    const std::string_view folder = folder_of(part);
    std::string name(folder);
    name.append("_rels/").append(part.substr(folder.size())).append(".rels");
    return name;
}

// The relationships of `kind`, in the order the relationships part lists them (the map keeps it).
std::vector<const structural::RelInfo*> rels_of_kind(const RelMap& rels, RelKind kind) {
    std::vector<const structural::RelInfo*> out;
    for (const auto& [id, rel] : rels)
        if (rel.kind == kind) out.push_back(&rel);
    return out;
}

// Entries read during one sheet's loading, by name (null: the package lacks it). A drawing that
// names one part many times costs one lookup and one copy of its bytes, whatever the file says.
class PartCache {
public:
    explicit PartCache(Bytes pkg) : pkg_(pkg) {}
    error::Result<std::shared_ptr<const std::vector<uint8_t>>> get(const std::string& name) {
        if (auto it = parts_.find(name); it != parts_.end()) return it->second;
        TAVRO_ASSIGN_OR_RETURN(auto read, zipmin::read_entry(pkg_, name));
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        if (read) bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*read));
        parts_.emplace(name, bytes);
        return bytes;
    }

private:
    Bytes pkg_;
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>, std::less<>> parts_;
};

// Calls `each(target entry name, anchor)` for every anchor of every drawing of the sheet whose
// id names a relationship of `target_kind` in its drawing's relationships, in load order.
template <class Anchor, class ParseAnchors, class Each>
error::Result<bool> for_each_drawing_target(PartCache& cache, std::string_view base, const RelMap& rels,
                                            RelKind target_kind, ParseAnchors&& parse_anchors, Each&& each) {
    for (const structural::RelInfo* drawing_rel : rels_of_kind(rels, RelKind::Drawing)) {
        const std::string drawing = structural::resolve_zip_path(base, drawing_rel->target);
        TAVRO_ASSIGN_OR_RETURN(const auto drawing_bytes, cache.get(drawing));
        if (!drawing_bytes) continue;
        std::vector<std::pair<std::string, Anchor>> anchors = parse_anchors(Bytes(*drawing_bytes));
        TAVRO_ASSIGN_OR_RETURN(const auto rels_bytes, cache.get(rels_name_of(drawing)));
        if (!rels_bytes) continue;  // nothing the anchors name can be found
        const RelMap drawing_rels = structural::parse_rels(*rels_bytes);
        const std::string_view folder = folder_of(drawing);
        for (auto& [id, anchor] : anchors) {
            const auto it = drawing_rels.find(id);
            if (it == drawing_rels.end() || it->second.kind != target_kind) continue;
            TAVRO_RETURN_IF_ERROR(each(structural::resolve_zip_path(folder, it->second.target), std::move(anchor)));
        }
    }
    return true;
}

}  // namespace

namespace {

// Repeated anchors multiply what one small part yields: thousands of anchors naming one chart
// or picture cost nothing in the package but a copy each in the result (and in Python). The
// copies beyond the first use of each part are therefore capped.
constexpr uint64_t REPEAT_BUDGET = uint64_t{256} << 20;

uint64_t approx_size(const structural::ChartMeta& c) {
    uint64_t n = sizeof(c) + c.part.size();
    auto text = [&](const std::optional<std::string>& t) { n += t ? t->size() : 0; };
    auto texts = [&](const std::optional<std::vector<std::string>>& v) {
        if (v)
            for (const auto& t : *v) n += sizeof(t) + t.size();
    };
    text(c.title);
    text(c.x_axis_title);
    text(c.y_axis_title);
    for (const auto& s : c.series) {
        n += sizeof(s);
        text(s.title_ref);
        text(s.categories_ref);
        text(s.values_ref);
        texts(s.title_cache);
        texts(s.categories_cache);
        if (s.values_cache) n += s.values_cache->size() * sizeof(double);
    }
    return n;
}

error::Result<void> charge_repeat(uint64_t& spent, uint64_t size, uint32_t sheet) {
    spent += size;
    if (spent > REPEAT_BUDGET)
        return error::fail(error::TurboError::Format(
            "charts and pictures of sheet " + std::to_string(sheet) + " repeat more data than a load may produce"));
    return {};
}

}  // namespace

error::Result<std::vector<structural::ChartMeta>> load_sheet_charts(Bytes pkg, std::string_view base,
                                                                    const RelMap& rels, uint32_t sheet) {
    std::vector<structural::ChartMeta> out;
    PartCache cache(pkg);
    // A chart part shown by several anchors is parsed once and copied.
    std::map<std::string, std::pair<structural::ChartMeta, uint64_t>, std::less<>> parsed;
    uint64_t repeated = 0;
    TAVRO_RETURN_IF_ERROR(for_each_drawing_target<structural::ChartAnchor>(
        cache, base, rels, RelKind::Chart, structural::parse_drawing_chart_anchors,
        [&](std::string name, structural::ChartAnchor anchor) -> error::Result<bool> {
            auto it = parsed.find(name);
            if (it == parsed.end()) {
                TAVRO_ASSIGN_OR_RETURN(const auto bytes, cache.get(name));
                if (!bytes) return false;
                auto chart = structural::parse_chart(*bytes, sheet, name, {});
                const uint64_t size = approx_size(chart);
                it = parsed.emplace(name, std::pair{std::move(chart), size}).first;
            } else if (auto r = charge_repeat(repeated, it->second.second, sheet); !r) {
                return std::unexpected(r.error());
            }
            out.push_back(it->second.first);
            out.back().anchor = anchor;
            return true;
        }));
    return out;
}

error::Result<std::vector<structural::ImageMeta>> load_sheet_images(Bytes pkg, std::string_view base,
                                                                    const RelMap& rels, uint32_t sheet) {
    std::vector<structural::ImageMeta> out;
    PartCache cache(pkg);
    std::set<const std::vector<uint8_t>*> seen;
    uint64_t repeated = 0;
    TAVRO_RETURN_IF_ERROR(for_each_drawing_target<structural::ReadImageAnchor>(
        cache, base, rels, RelKind::Image, structural::parse_drawing_image_anchors,
        [&](std::string name, structural::ReadImageAnchor anchor) -> error::Result<bool> {
            TAVRO_ASSIGN_OR_RETURN(auto bytes, cache.get(name));
            if (!bytes || bytes->empty()) return false;
            // Each anchor hands Python its own copy of the picture's bytes.
            if (!seen.insert(bytes.get()).second)
                if (auto r = charge_repeat(repeated, bytes->size(), sheet); !r) return std::unexpected(r.error());
            // Anchors showing the same picture share one immutable buffer.
            out.push_back(structural::ImageMeta{std::move(name), std::move(anchor), std::move(bytes), sheet});
            return true;
        }));
    return out;
}

std::optional<uint32_t> peek_pivot_cache_id(Bytes part) {
    static constexpr std::string_view needle = "cacheId=\"";
    const size_t at = find_bytes(part, 0, needle);
    if (at == NPOS) return std::nullopt;
    const size_t vs = at + needle.size();
    const size_t q = find_byte(part, vs, '"');
    if (q == NPOS) return std::nullopt;
    return text::parse_int<uint32_t>(as_text(part.subspan(vs, q - vs)), text::Plus::Accept);
}

}  // namespace tavro::turbo
