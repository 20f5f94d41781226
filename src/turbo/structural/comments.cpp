#include "turbo/structural/comments.hpp"

#include <algorithm>
#include <cstring>

#include "turbo/decode/decode.hpp"
#include "turbo/structural/refs.hpp"

namespace tavro::turbo::structural {

namespace {

// Whether the bytes at `at` are `name` followed by one of the bytes that may end a tag name
// here (a space, '/' or '>'). A name followed by a tab or line break is deliberately not seen,
// like every literal start-tag search of these readers.
bool tag_named(Bytes b, size_t at, std::string_view name) {
    if (at + name.size() >= b.size()) return false;
    if (std::memcmp(b.data() + at, name.data(), name.size()) != 0) return false;
    const uint8_t next = b[at + name.size()];
    return next == ' ' || next == '/' || next == '>';
}

// The plain text of one legacy comment's content: every `t` element joined in document order,
// run properties ignored, phonetic runs skipped with their readings.
std::string comment_text(Bytes content, std::vector<uint8_t>& scratch) {
    std::string out;
    size_t pos = 0;
    while (true) {
        const size_t lt = find_byte(content, pos, '<');
        if (lt == NPOS) break;
        const bool is_t = tag_named(content, lt + 1, "t");
        const bool is_phonetic = !is_t && tag_named(content, lt + 1, "rPh");
        if (!is_t && !is_phonetic) {
            pos = lt + 1;
            continue;
        }
        const size_t gt = find_byte(content, lt + 1, '>');
        if (gt == NPOS) break;               // the start tag runs to the content's end
        if (content[gt - 1] == '/') {        // an empty element adds nothing
            pos = gt + 1;
            continue;
        }
        const std::string_view close = is_t ? "</t>" : "</rPh>";
        const size_t end = find_bytes(content, gt + 1, close);
        if (is_t) {
            const size_t stop = end == NPOS ? content.size() : end;
            out += decode::to_text(content.subspan(gt + 1, stop - gt - 1), scratch);
        }
        if (end == NPOS) break;
        pos = end + close.size();
    }
    return out;
}

void read_authors(Bytes part, std::vector<std::string>& authors, std::vector<uint8_t>& scratch) {
    const size_t open = find_bytes(part, 0, "<authors>");
    if (open == NPOS) return;
    size_t end = find_bytes(part, open, "</authors>");
    if (end == NPOS) end = part.size();
    const Bytes region = part.subspan(open, end - open);
    size_t pos = 0;
    while (true) {
        const size_t at = find_bytes(region, pos, "<author>");
        if (at == NPOS) return;
        const size_t text_start = at + 8;
        const size_t close = find_bytes(region, text_start, "</author>");
        const size_t stop = close == NPOS ? region.size() : close;
        authors.push_back(decode::to_text(region.subspan(text_start, stop - text_start), scratch));
        if (close == NPOS) return;
        pos = close + 9;
    }
}

}  // namespace

SheetComments parse_comments(Bytes part) {
    SheetComments out;
    std::vector<uint8_t> scratch;
    read_authors(part, out.authors, scratch);

    size_t pos = 0;
    if (const size_t list = find_bytes(part, 0, "<commentList>"); list != NPOS) pos = list + 13;
    while (pos < part.size()) {
        const size_t at = find_bytes(part, pos, "<comment ");
        if (at == NPOS) break;
        const TagSpan start = cut_start_tag(part, at);
        const Bytes tag = start.tag;

        Comment c;
        const auto ref = find_attr(tag, "ref");
        const CellRange range = structural::parse_ref_range(ref ? as_text(*ref) : std::string_view("A1"));
        c.row = range.first_row;
        c.col = range.first_col;
        c.author_id = attr_int<uint32_t>(tag, "authorId").value_or(0);
        if (!start.closed) {
            out.comments.push_back(std::move(c));
            break;
        }
        const size_t close = find_bytes(part, start.end + 1, "</comment>");
        const size_t stop = close == NPOS ? part.size() : close;
        c.text = comment_text(part.subspan(start.end + 1, stop - start.end - 1), scratch);
        out.comments.push_back(std::move(c));
        if (close == NPOS) break;
        pos = close + 10;
    }
    return out;
}

std::vector<ThreadedComment> parse_threaded_comments(Bytes part) {
    std::vector<ThreadedComment> out;
    std::vector<uint8_t> scratch;
    for_each_local_tag(part, "threadedComment", [&](const TagSpan& t) {
        const Bytes tag = t.tag;
        ThreadedComment c;
        c.ref = attr_text(tag, "ref", scratch).value_or("A1");
        const CellRange range = structural::parse_ref_range(c.ref);
        c.row = range.first_row;
        c.col = range.first_col;
        c.id = attr_text(tag, "id", scratch).value_or(std::string());
        c.person_id = attr_text(tag, "personId", scratch).value_or(std::string());
        c.parent_id = attr_text(tag, "parentId", scratch);
        if (auto done = find_attr(tag, "done")) {
            const std::string_view d = as_text(*done);
            c.done = d == "true" || d == "1";
        }
        c.datetime = attr_text(tag, "dT", scratch);
        if (t.closed && !t.self_closing) {
            const auto close = find_close_local(part, t.end + 1, "threadedComment");
            const size_t stop = close ? *close : part.size();
            const Bytes content = part.subspan(t.end + 1, stop - t.end - 1);
            auto text = first_elem_text(content, "text", scratch);
            c.text = text ? std::move(*text) : concat_t_texts(content, scratch);
        }
        out.push_back(std::move(c));
    });
    return out;
}

std::vector<Person> parse_persons(Bytes part) {
    std::vector<Person> out;
    std::vector<uint8_t> scratch;
    for_each_local_tag(part, "person", [&](const TagSpan& t) {
        Person p;
        p.id = attr_text(t.tag, "id", scratch).value_or(std::string());
        p.display_name = attr_text(t.tag, "displayName", scratch).value_or(std::string());
        p.user_id = attr_text(t.tag, "userId", scratch);
        p.provider_id = attr_text(t.tag, "providerId", scratch);
        out.push_back(std::move(p));
    });
    return out;
}

void resolve_threaded_person_names(std::vector<ThreadedComment>& comments, const std::vector<Person>& persons) {
    if (comments.empty() || persons.empty()) return;
    // Persons sorted by id, the list order kept among equal ids, so the first person of an id is
    // found by binary search: a crafted part with many comments and persons stays fast.
    std::vector<const Person*> by_id;
    by_id.reserve(persons.size());
    for (const auto& p : persons) by_id.push_back(&p);
    std::stable_sort(by_id.begin(), by_id.end(), [](const Person* a, const Person* b) { return a->id < b->id; });
    for (auto& c : comments) {
        auto it = std::lower_bound(by_id.begin(), by_id.end(), c.person_id,
                                   [](const Person* p, const std::string& id) { return p->id < id; });
        if (it != by_id.end() && (*it)->id == c.person_id) c.person_display_name = (*it)->display_name;
    }
}

}  // namespace tavro::turbo::structural
