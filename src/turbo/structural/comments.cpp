#include "turbo/structural/comments.hpp"

#include <algorithm>
#include <cstring>

#include "turbo/decode/decode.hpp"
#include "turbo/structural/refs.hpp"
#include "turbo/structural/xml_tags.hpp"

namespace tavro::turbo::structural {

namespace {

// The plain text of one legacy comment's content: every `t` element joined in document order,
// run properties ignored, phonetic runs skipped with their readings.
std::string comment_text(Bytes content, const Vocabulary& own, std::vector<uint8_t>& scratch) {
    std::string out;
    size_t pos = 0;
    while (pos < content.size()) {
        const auto tag = find_tag_if(content, pos, [&](const Markup& m) { return own.is(m, "t") || own.is(m, "rPh"); });
        if (!tag || !tag->closed) break;  // a start tag running to the content's end holds nothing
        const Body body = body_of(content, *tag);
        if (own.is(*tag, "t")) append_user_text(body.bytes, out, scratch);
        if (!body.closed || body.end <= pos) break;
        pos = body.end;
    }
    return out;
}

void read_authors(Bytes part, const Vocabulary& own, std::vector<std::string>& authors) {
    const auto list = own.find(part, 0, "authors");
    if (!list || !list->closed) return;
    const Bytes authors_body = body_of(part, *list).bytes;
    for (auto tag = own.find(authors_body, 0, "author"); tag && tag->closed;) {
        const Body body = body_of(authors_body, *tag);
        authors.push_back(user_content_text(body.bytes));
        if (!body.closed) break;
        tag = own.find(authors_body, body.end, "author");
    }
}

}  // namespace

SheetComments parse_comments(Bytes part) {
    const Vocabulary own(part);
    SheetComments out;
    std::vector<uint8_t> scratch;
    read_authors(part, own, out.authors);

    Bytes region = part;
    if (const auto list = own.find(part, 0, "commentList"); list && list->closed) region = body_of(part, *list).bytes;
    for (auto found = own.find(region, 0, "comment"); found;) {
        const Markup tag = *found;
        const Body body = tag.closed ? body_of(region, tag) : Body{{}, region.size(), false};
        found = body.closed && body.end > tag.begin ? own.find(region, body.end, "comment") : std::nullopt;
        if (!has_attrs(tag)) continue;  // a comment always names its cell
        Comment c;
        const auto ref = tag_attr(tag, "ref");
        const CellRange range = structural::parse_ref_range(ref ? as_text(*ref) : std::string_view("A1"));
        c.row = range.first_row;
        c.col = range.first_col;
        c.author_id = tag_int<uint32_t>(tag, "authorId").value_or(0);
        if (tag.closed) c.text = comment_text(body.bytes, own, scratch);
        out.comments.push_back(std::move(c));
    }
    return out;
}

namespace {

// Calls `visit(const Markup&)` for every element `local` written with the part's root prefix
// (threaded comments and persons have a vocabulary of their own), in document order.
template <class Visit>
void for_each_own_tag(Bytes part, std::string_view local, Visit&& visit) {
    const Vocabulary own(part);
    size_t pos = 0;
    while (pos < part.size()) {
        const auto tag = own.find(part, pos, local);
        if (!tag) return;
        // A name cut off by the end of the part may be the start of a longer one ("<person" of
        // "<personList"): such a tag is not known to be ours.
        if (tag->qname.data() + tag->qname.size() == part.data() + part.size()) return;
        visit(*tag, own);
        if (!tag->closed) return;
        pos = tag->end;
    }
}

}  // namespace

std::vector<ThreadedComment> parse_threaded_comments(Bytes part) {
    std::vector<ThreadedComment> out;
    std::vector<uint8_t> scratch;
    for_each_own_tag(part, "threadedComment", [&](const Markup& tag, const Vocabulary& own) {
        ThreadedComment c;
        c.ref = tag_text(tag, "ref", scratch).value_or("A1");
        const CellRange range = structural::parse_ref_range(c.ref);
        c.row = range.first_row;
        c.col = range.first_col;
        c.id = tag_text(tag, "id", scratch).value_or(std::string());
        c.person_id = tag_text(tag, "personId", scratch).value_or(std::string());
        c.parent_id = tag_text(tag, "parentId", scratch);
        if (auto done = tag_attr(tag, "done")) {
            const std::string_view d = as_text(*done);
            c.done = d == "true" || d == "1";
        }
        c.datetime = tag_text(tag, "dT", scratch);
        if (tag.kind == MarkupKind::Start && tag.closed) {
            const Bytes content = body_of(part, tag).bytes;
            const auto text = own.find(content, 0, "text");
            if (text && text->closed) {
                c.text = user_content_text(body_of(content, *text).bytes);
            } else {
                c.text = concat_t_texts(content, scratch);
            }
        }
        out.push_back(std::move(c));
    });
    return out;
}

std::vector<Person> parse_persons(Bytes part) {
    std::vector<Person> out;
    std::vector<uint8_t> scratch;
    for_each_own_tag(part, "person", [&](const Markup& tag, const Vocabulary&) {
        Person p;
        p.id = tag_text(tag, "id", scratch).value_or(std::string());
        p.display_name = tag_text(tag, "displayName", scratch).value_or(std::string());
        p.user_id = tag_text(tag, "userId", scratch);
        p.provider_id = tag_text(tag, "providerId", scratch);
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
