#include "turbo/mutate/elements.hpp"

#include "turbo/mutate/mutate.hpp"
#include "turbo/structural/xml.hpp"
#include "turbo/write/xml/xml.hpp"

namespace tavro::turbo::mutate {

std::string with_attr(Bytes element, std::string_view name, std::string_view value) {
    const std::string_view t = as_text(element);
    std::string out;
    out.reserve(t.size() + value.size() + name.size() + 4);
    if (const auto s = attr_value_span(element, name)) {
        out.append(t.substr(0, s->start)).append(value).append(t.substr(s->end));
        return out;
    }
    size_t n = 1;
    while (n < t.size() && !structural::is_xml_space(static_cast<uint8_t>(t[n])) && t[n] != '>' && t[n] != '/') ++n;
    out.append(t.substr(0, n)).append(" ").append(name).append("=\"").append(value).append("\"").append(t.substr(n));
    return out;
}

namespace {

// The next element `local`: of the main namespace under `px`, or of any namespace without.
std::optional<Elem> find_elem(Bytes region, size_t pos, const structural::Prefixes* px, std::string_view local,
                              bool& damaged) {
    auto m = px ? structural::next_tag(region, pos, *px, structural::Ns::Main, local)
                : structural::next_tag(region, pos, local);
    if (!m) return std::nullopt;
    if (!m->closed) {
        damaged = true;
        return std::nullopt;
    }
    Elem e{*m, m->end, m->end, m->end};
    if (m->kind == structural::MarkupKind::Start) {
        const auto c = structural::element_content(region, *m);
        if (!c.closed) {
            damaged = true;
            return std::nullopt;
        }
        e.content_begin = m->end;
        e.content_end = c.bytes.empty() ? m->end : static_cast<size_t>(c.bytes.data() - region.data()) + c.bytes.size();
        e.end = c.end;
    }
    return e;
}

struct Walked {
    std::string out;
    bool changed = false;
    size_t dropped = 0;
    std::vector<std::string> kept;
};

Walked walk(Bytes region, const structural::Prefixes* px, std::string_view local, const ElementOp& op) {
    Walked w;
    size_t pos = 0, copied = 0;
    bool damaged = false;
    while (auto e = find_elem(region, pos, px, local, damaged)) {
        w.out.append(as_text(region.subspan(copied, e->tag.begin - copied)));
        const Bytes el = region.subspan(e->tag.begin, e->end - e->tag.begin);
        Change c = op(el);
        switch (c.kind) {
            case Change::Kind::Unchanged:
                w.out.append(as_text(el));
                w.kept.emplace_back(as_text(el));
                break;
            case Change::Kind::Dropped:
                w.changed = true;
                ++w.dropped;
                break;
            case Change::Kind::New:
                w.changed = true;
                w.out.append(c.text);
                w.kept.push_back(std::move(c.text));
                break;
        }
        copied = pos = e->end;
    }
    w.out.append(as_text(region.subspan(copied)));
    return w;
}

}  // namespace

std::optional<Elem> next_elem(Bytes region, size_t pos, const structural::Prefixes& px, std::string_view local,
                              bool& damaged) {
    return find_elem(region, pos, &px, local, damaged);
}

std::optional<std::string> rewrite_elements_local(Bytes region, std::string_view local, const ElementOp& op) {
    Walked w = walk(region, nullptr, local, op);
    if (!w.changed) return std::nullopt;
    return std::move(w.out);
}

std::optional<std::string> rewrite_elements(Bytes region, const structural::Prefixes& px, std::string_view local,
                                            const ElementOp& op) {
    Walked w = walk(region, &px, local, op);
    if (!w.changed) return std::nullopt;
    return std::move(w.out);
}

std::optional<std::string> rewrite_container(Bytes region, const structural::Prefixes& px, std::string_view container,
                                             std::string_view child, const ElementOp& op, const RetagOp& retag) {
    return rewrite_elements(region, px, container, [&](Bytes el) -> Change {
        const auto m = structural::next_markup(el, 0);
        if (!m || m->kind != structural::MarkupKind::Start) return Change::unchanged();
        const Bytes content = el.subspan(m->end);  // the end tag is never a child
        Walked w = walk(content, &px, child, op);
        if (w.kept.empty() && w.dropped > 0) return Change::dropped();
        std::string tag(as_text(el.subspan(0, m->end)));
        const auto count = attr_value_span(as_bytes(tag), "count");
        std::string n;
        write::xml::write_u32(n, static_cast<uint32_t>(w.kept.size()));
        if (count && std::string_view(tag).substr(count->start, count->end - count->start) != n) {
            tag = with_attr(as_bytes(tag), "count", n);
            w.changed = true;
        }
        if (retag) {
            const std::string before = tag;
            retag(tag, w.kept);
            w.changed |= tag != before;
        }
        if (!w.changed) return Change::unchanged();
        return Change::fresh(tag + w.out);
    });
}

std::optional<std::string> tidy_extensions(Bytes ext_list) {
    return rewrite_elements_local(ext_list, "ext", [&](Bytes ext_el) -> Change {
        for (const auto& [box, item] : {std::pair{"dataValidations", "dataValidation"},
                                        std::pair{"conditionalFormattings", "conditionalFormatting"},
                                        std::pair{"sparklineGroups", "sparklineGroup"}}) {
            const auto m = structural::next_tag(ext_el, 0, box);
            if (!m || m->kind != structural::MarkupKind::Start) continue;
            const auto c = structural::element_content(ext_el, *m);
            uint32_t n = 0;
            size_t pos = 0;
            while (const auto t = structural::next_tag(c.bytes, pos, item)) {
                ++n;
                pos = t->end;
            }
            if (n == 0) return Change::dropped();
            const Bytes tag = ext_el.subspan(m->begin, m->end - m->begin);
            const auto cnt = structural::attr_int<uint32_t>(tag, "count");
            if (!cnt || *cnt == n) continue;
            std::string out(as_text(ext_el.subspan(0, m->begin)));
            out.append(with_attr(tag, "count", std::to_string(n))).append(as_text(ext_el.subspan(m->end)));
            return Change::fresh(std::move(out));
        }
        return Change::unchanged();
    });
}

}  // namespace tavro::turbo::mutate
