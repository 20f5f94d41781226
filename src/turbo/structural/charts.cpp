#include "turbo/structural/charts.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <memory>

#include "text/number.hpp"
#include "turbo/structural/drawings.hpp"
#include "turbo/structural/xml_tags.hpp"
#include "turbo/zipmin/zipmin.hpp"

namespace tavro::turbo::structural {
namespace {

constexpr std::array<std::string_view, 16> CHART_GROUPS = {
    "barChart",     "bar3DChart",   "lineChart",  "line3DChart", "pieChart",   "pie3DChart",
    "scatterChart", "areaChart",    "area3DChart", "radarChart", "bubbleChart", "doughnutChart",
    "ofPieChart",   "stockChart",   "surfaceChart", "surface3DChart",
};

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

std::optional<std::string> non_empty(std::optional<std::string> s) {
    if (s && s->empty()) return std::nullopt;
    return s;
}

// The rich text runs of a region (every DrawingML `t`) joined in document order.
std::string rich_text(Bytes region, const DrawingNames& names, std::vector<uint8_t>& scratch) {
    std::string out;
    for (auto t = names.find(region, 0, Ns::DrawingMain, "t"); t && t->closed;) {
        const Body body = body_of(region, *t);
        append_text(body.bytes, out, scratch);
        if (!body.closed || body.end <= t->begin) break;
        t = names.find(region, body.end, Ns::DrawingMain, "t");
    }
    return out;
}

// The text of a title: its rich text; when it has none, the reference of a title taken from a
// cell. Absent when neither is there.
std::optional<std::string> title_text(Bytes title, const DrawingNames& names, std::vector<uint8_t>& scratch) {
    std::string out = rich_text(title, names, scratch);
    if (!out.empty()) return out;
    return non_empty(names.text(title, Ns::Chart, "f", scratch));
}

// The content of the first `title` in `region` (to the region's end when its end tag is
// missing); absent when there is none or its start tag never closes.
std::optional<Bytes> title_region(Bytes region, const DrawingNames& names) {
    const auto tag = names.find(region, 0, Ns::Chart, "title");
    if (!tag || !tag->closed) return std::nullopt;
    return body_of(region, *tag).bytes;
}

// The point values of the first cache element named `cache` in `region`, sorted by index.
// `value_of(point_content)` gives a point's value or nothing to drop it.
template <class T, class ValueOf>
std::optional<std::vector<T>> parse_cache(Bytes region, const DrawingNames& names, std::string_view cache,
                                          ValueOf&& value_of) {
    const auto tag = names.find(region, 0, Ns::Chart, cache);
    if (!tag || !tag->closed) return std::nullopt;
    const Bytes content = body_of(region, *tag).bytes;

    std::vector<std::pair<uint32_t, T>> points;
    size_t i = 0;
    while (auto pt = names.find(content, i, Ns::Chart, "pt")) {
        if (!pt->closed) break;  // a start tag cut off by the end of the cache: nothing more to read
        const auto idx = tag_int<uint32_t>(*pt, "idx");
        const auto index = idx.value_or(static_cast<uint32_t>(std::min<size_t>(points.size(), UINT32_MAX)));
        // A self-closing point has no value; it must not borrow the next point's.
        const Body body = body_of(content, *pt);
        if (body.end <= i) break;
        i = body.end;
        if (auto v = value_of(body.bytes)) points.emplace_back(index, std::move(*v));
    }
    if (points.empty()) return std::nullopt;
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> out;
    out.reserve(points.size());
    for (auto& p : points) out.push_back(std::move(p.second));
    return out;
}

std::optional<std::vector<std::string>> str_cache(Bytes region, const DrawingNames& names,
                                                  std::vector<uint8_t>& scratch) {
    return parse_cache<std::string>(region, names, "strCache", [&](Bytes body) -> std::optional<std::string> {
        return names.text(body, Ns::Chart, "v", scratch).value_or(std::string());
    });
}

std::optional<std::vector<double>> num_cache(Bytes region, const DrawingNames& names, std::vector<uint8_t>& scratch) {
    return parse_cache<double>(region, names, "numCache", [&](Bytes body) -> std::optional<double> {
        const auto v = names.text(body, Ns::Chart, "v", scratch);
        if (!v) return std::nullopt;
        return text::parse_f64(*v, text::Plus::Accept);
    });
}

std::pair<std::optional<std::string>, std::optional<std::vector<std::string>>> ref_and_str_cache(
    Bytes str_ref, const DrawingNames& names, std::vector<uint8_t>& scratch) {
    auto ref = non_empty(names.text(str_ref, Ns::Chart, "f", scratch));
    return {std::move(ref), str_cache(str_ref, names, scratch)};
}

std::pair<std::optional<std::string>, std::optional<std::vector<double>>> ref_and_num_cache(
    Bytes num_ref, const DrawingNames& names, std::vector<uint8_t>& scratch) {
    auto ref = non_empty(names.text(num_ref, Ns::Chart, "f", scratch));
    return {std::move(ref), num_cache(num_ref, names, scratch)};
}

// One `ser` element's content.
SeriesMeta parse_series(Bytes ser, const DrawingNames& names, std::vector<uint8_t>& scratch) {
    auto child = [&](Bytes region, std::string_view local) { return names.content(region, Ns::Chart, local); };
    SeriesMeta s;
    if (const auto tx = child(ser, "tx")) {
        if (const auto str_ref = child(*tx, "strRef")) {
            std::tie(s.title_ref, s.title_cache) = ref_and_str_cache(*str_ref, names, scratch);
        } else if (auto v = names.text(*tx, Ns::Chart, "v", scratch)) {
            s.title_ref = "lit:" + *v;
        }
    }
    auto cat = child(ser, "cat");
    if (!cat) cat = child(ser, "xVal");
    if (cat) {
        if (const auto str_ref = child(*cat, "strRef")) {
            std::tie(s.categories_ref, s.categories_cache) = ref_and_str_cache(*str_ref, names, scratch);
        } else if (const auto num_ref = child(*cat, "numRef")) {
            // Numeric categories keep their reference; their points are not kept as texts.
            s.categories_ref = non_empty(names.text(*num_ref, Ns::Chart, "f", scratch));
            s.categories_cache = str_cache(*num_ref, names, scratch);
        }
    }
    auto val = child(ser, "val");
    if (!val) val = child(ser, "yVal");
    if (val) {
        if (const auto num_ref = child(*val, "numRef")) {
            std::tie(s.values_ref, s.values_cache) = ref_and_num_cache(*num_ref, names, scratch);
        } else if (const auto str_ref = child(*val, "strRef")) {
            s.values_ref = non_empty(names.text(*str_ref, Ns::Chart, "f", scratch));
        }
    }
    return s;
}

// The chart group a start tag opens (its local name), when it is one.
std::optional<std::string_view> chart_group_of(const Markup& tag, const DrawingNames& names) {
    for (const std::string_view g : CHART_GROUPS)
        if (names.is(tag, Ns::Chart, g)) return g;
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> parse_str_cache(Bytes region, std::vector<uint8_t>& scratch) {
    return str_cache(region, DrawingNames(region), scratch);
}

std::optional<std::vector<double>> parse_num_cache(Bytes region, std::vector<uint8_t>& scratch) {
    return num_cache(region, DrawingNames(region), scratch);
}

std::pair<std::optional<std::string>, std::optional<std::vector<std::string>>> parse_ref_and_str_cache(
    Bytes str_ref, std::vector<uint8_t>& scratch) {
    return ref_and_str_cache(str_ref, DrawingNames(str_ref), scratch);
}

std::pair<std::optional<std::string>, std::optional<std::vector<double>>> parse_ref_and_num_cache(
    Bytes num_ref, std::vector<uint8_t>& scratch) {
    return ref_and_num_cache(num_ref, DrawingNames(num_ref), scratch);
}

ChartMeta parse_chart(Bytes part, uint32_t sheet, std::string part_name, ChartAnchor anchor) {
    ChartMeta c;
    c.part = std::move(part_name);
    c.anchor = anchor;
    c.sheet = sheet;
    std::vector<uint8_t> scratch;
    const DrawingNames names(part);

    // The chart title is the first `title` before the plot area: titles after it belong to the
    // axes, the legend or data labels.
    const auto plot_tag = names.find(part, 0, Ns::Chart, "plotArea");
    const size_t p = plot_tag ? plot_tag->begin : part.size();
    if (const auto region = title_region(part.first(p), names)) c.title = title_text(*region, names, scratch);

    // The plot area's content; a plot area without its end tag runs to the part's end.
    const Bytes plot = plot_tag && plot_tag->closed ? body_of(part, *plot_tag).bytes : Bytes{};

    // Chart groups and their series, in document order.
    size_t i = 0;
    std::optional<std::string_view> kind;
    while (auto tag = find_tag_if(plot, i, [&](const Markup& m) { return (kind = chart_group_of(m, names)).has_value(); })) {
        c.chart_types.push_back(chart_type_of(*kind));
        if (!tag->closed) break;
        const Body group = body_of(plot, *tag);
        size_t j = 0;
        while (auto ser = names.find(group.bytes, j, Ns::Chart, "ser")) {
            if (!ser->closed) break;
            const Body body = body_of(group.bytes, *ser);
            c.series.push_back(parse_series(body.bytes, names, scratch));
            if (body.end <= j) break;
            j = body.end;
        }
        if (group.end <= i) break;
        i = group.end;
    }

    // Axis titles: category axes give x; value and date axes give y, or both x and y when the
    // chart has no titled category axis (a scatter chart's two value axes).
    std::vector<std::string> cat_titles, val_titles;
    i = 0;
    bool is_cat = false;
    while (auto tag = find_tag_if(plot, i, [&](const Markup& m) {
               is_cat = names.is(m, Ns::Chart, "catAx");
               return is_cat || names.is(m, Ns::Chart, "valAx") || names.is(m, Ns::Chart, "dateAx");
           })) {
        if (!tag->closed) break;
        const Body axis = body_of(plot, *tag);
        if (const auto region = title_region(axis.bytes, names)) {
            std::string text = rich_text(*region, names, scratch);
            if (!text.empty()) (is_cat ? cat_titles : val_titles).push_back(std::move(text));
        }
        if (axis.end <= i) break;
        i = axis.end;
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
    // An XML part (drawings, their relationships, charts) is normalised and must be XML; a
    // picture is taken as it is stored.
    error::Result<std::shared_ptr<const std::vector<uint8_t>>> get(const std::string& name, bool xml = true) {
        if (auto it = parts_.find(name); it != parts_.end()) return it->second;
        TAVRO_ASSIGN_OR_RETURN(auto read, xml ? zipmin::read_xml_part(pkg_, name) : zipmin::read_entry(pkg_, name));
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
        TAVRO_ASSIGN_OR_RETURN(const auto rels_bytes, cache.get(structural::rels_part_of(drawing)));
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
            TAVRO_ASSIGN_OR_RETURN(auto bytes, cache.get(name, false));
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
    const structural::Vocabulary own(part);
    const auto def = own.find(part, 0, "pivotTableDefinition");
    if (!def) return std::nullopt;
    return structural::tag_int<uint32_t>(*def, "cacheId");
}

}  // namespace tavro::turbo
