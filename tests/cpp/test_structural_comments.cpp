// Legacy comments, threaded comments and persons read from raw part bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prefix_check.hpp"
#include "turbo/structural/comments.hpp"

using namespace tavro::turbo::structural;
using tavro::as_bytes;
using tavro::Bytes;
using tavro::as_text;

namespace {

Bytes b(const std::string& s) { return as_bytes(s); }

TEST(LegacyComments, AuthorsCellsAndRunTexts) {
    const std::string part =
        R"(<?xml version="1.0"?><comments xmlns="x"><authors><author>Ann &amp; Bob</author><author> Cy </author>)"
        R"(<author></author></authors><commentList>)"
        // Two runs joined as they stand, colon and space included; run properties ignored.
        R"(<comment ref="B3" authorId="1"><text><r><rPr><b/><t>Ann:</t></rPr></r><r><t xml:space="preserve"> hi</t></r></text></comment>)"
        // A range ref gives its first corner as written; no ref is A1; authorId past the list is kept.
        R"(<comment ref="C4:B3" authorId="7"><text><t>x&lt;y</t></text></comment>)"
        R"(<comment authorId="+2"><text><t/><t>e</t></text></comment>)"
        // Unreadable authorId reads as 0; <text> and <tab> are not runs, a "t" followed by a tab is.
        R"(<comment ref="A2" authorId="-1"><text><tab>no</tab><t	x="1">no</t><t>yes</t></text></comment>)"
        R"(</commentList></comments>)";
    const SheetComments c = parse_comments(b(part));
    EXPECT_EQ(c.authors, (std::vector<std::string>{"Ann & Bob", " Cy ", ""}));
    EXPECT_FALSE(c.legacy_is_mirror);
    EXPECT_EQ(c.comments, (std::vector<Comment>{{"Ann: hi", 2, 1, 1},
                                                 {"x<y", 3, 2, 7},
                                                 {"e", 0, 0, 2},
                                                 {"noyes", 1, 0, 0}}));
}

TEST(LegacyComments, PhoneticRunsAreSkipped) {
    // The reading of 漢字 (かんじ) stands in a phonetic run; the comment's text is the base text.
    const std::string part =
        "<comments><commentList><comment ref=\"A1\" authorId=\"0\"><text><r><t>\xE6\xBC\xA2\xE5\xAD\x97</t></r>"
        "<rPh sb=\"0\" eb=\"2\"><t>\xE3\x81\x8B\xE3\x82\x93\xE3\x81\x98</t></rPh><phoneticPr fontId=\"1\"/>"
        "<r><t>!</t></r></text></comment></commentList></comments>";
    const SheetComments c = parse_comments(b(part));
    ASSERT_EQ(c.comments.size(), 1u);
    EXPECT_EQ(c.comments[0].text, "\xE6\xBC\xA2\xE5\xAD\x97!");
}

TEST(LegacyComments, MissingPiecesAndTruncation) {
    // No <authors>: no authors; no <commentList>: comments are still read.
    auto c = parse_comments(b(R"(<comments><comment ref="A1"><text><t>a</t></text></comment></comments>)"));
    EXPECT_TRUE(c.authors.empty());
    EXPECT_EQ(c.comments, (std::vector<Comment>{{"a", 0, 0, 0}}));
    // <authors> is recognised in any spelling, attributes or not.
    EXPECT_EQ(parse_comments(b(R"(<authors x='1'	><author>A</author></authors >)")).authors,
              (std::vector<std::string>{"A"}));
    // An unterminated author runs to the end of the authors region and ends the list.
    EXPECT_EQ(parse_comments(b("<authors><author>A</author><author>B")).authors,
              (std::vector<std::string>{"A", "B"}));
    // An unterminated comment and an unterminated run run to the part's end.
    c = parse_comments(b(R"(<commentList><comment ref="B1"><text><t>abc)"));
    EXPECT_EQ(c.comments, (std::vector<Comment>{{"abc", 0, 1, 0}}));
    // A start tag without '>' is still recorded, with empty text, and ends the list.
    c = parse_comments(b(R"(<commentList><comment ref="C2" authorId="3")"));
    EXPECT_EQ(c.comments, (std::vector<Comment>{{"", 1, 2, 3}}));
}

TEST(ThreadedComments, FieldsTextsAndDefaults) {
    const std::string part =
        R"(<ThreadedComments xmlns="x"><threadedComment ref="B2" dT="2024-01-02T03:04:05.00" personId="{P1}")"
        R"( id="{C1}" done="1"><text>Hello &amp; bye</text></threadedComment>)"
        R"(<threadedComment ref="B2" personId="{P2}" id="{C2}" parentId="{C1}" done="TRUE"><x:text>Reply</x:text>)"
        R"(</threadedComment>)"
        // No text element: the t elements joined, phonetic runs skipped.
        R"(<threadedComment id="{C3}" done="true"><r><t>a</t></r><rPh><t>zz</t></rPh><r><t>b</t></r></threadedComment>)"
        R"(<threadedComment ref="$C$5:D6" id="{C4}"/></ThreadedComments>)";
    auto list = parse_threaded_comments(b(part));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], (ThreadedComment{"B2", 1, 1, "{C1}", "{P1}", "", std::nullopt, true, "2024-01-02T03:04:05.00",
                                        "Hello & bye"}));
    EXPECT_EQ(list[1], (ThreadedComment{"B2", 1, 1, "{C2}", "{P2}", "", "{C1}", false, std::nullopt, "Reply"}));
    // No ref: "A1" at (0, 0); "true" counts as done.
    EXPECT_EQ(list[2], (ThreadedComment{"A1", 0, 0, "{C3}", "", "", std::nullopt, true, std::nullopt, "ab"}));
    // A self-closing comment has empty text; the ref is kept as written.
    EXPECT_EQ(list[3], (ThreadedComment{"$C$5:D6", 4, 2, "{C4}", "", "", std::nullopt, false, std::nullopt, ""}));
}

TEST(Persons, EntriesAndNameResolution) {
    const std::string part =
        R"(<personList xmlns="x"><person displayName="Ann" id="{P1}" userId="ann@x" providerId="AD"/>)"
        R"(<person displayName="Ann two" id="{P1}"/><x:person displayName="Bob" id="{P2}"/>)"
        R"(<person displayName="Nobody"/></personList>)";
    auto persons = parse_persons(b(part));
    EXPECT_EQ(persons, (std::vector<Person>{{"{P1}", "Ann", "ann@x", "AD"},
                                             {"{P1}", "Ann two", std::nullopt, std::nullopt},
                                             {"{P2}", "Bob", std::nullopt, std::nullopt},
                                             {"", "Nobody", std::nullopt, std::nullopt}}));

    std::vector<ThreadedComment> comments(4);
    comments[0].person_id = "{P1}";  // the first person of a repeated id wins
    comments[1].person_id = "{P2}";
    comments[2].person_id = "{P9}";  // nobody: keeps its (empty) name
    comments[3].person_id = "";      // an empty id matches the person without one
    resolve_threaded_person_names(comments, persons);
    EXPECT_EQ(comments[0].person_display_name, "Ann");
    EXPECT_EQ(comments[1].person_display_name, "Bob");
    EXPECT_EQ(comments[2].person_display_name, "");
    EXPECT_EQ(comments[3].person_display_name, "Nobody");

    // An empty persons list changes nothing.
    comments[2].person_display_name = "kept";
    resolve_threaded_person_names(comments, {});
    EXPECT_EQ(comments[2].person_display_name, "kept");
}

}  // namespace

namespace {

// Every prefix of each part: the readers stay inside the bytes (the sanitizer build checks), never
// fail, and give the elements met so far as the whole part gives them (prefix_check.hpp).
TEST(CommentReaders, EveryPrefixStaysInBounds) {
    const std::string legacy =
        R"(<comments><authors><author>A&amp;B</author><author>C</author></authors><commentList>)"
        R"(<comment ref="B2" authorId="0"><text><r><t>a</t></r><rPh><t>b</t></rPh><t/></text></comment>)"
        R"(<comment ref="C3" authorId="1"><text><t>z</t></text></comment></commentList></comments>)";
    const std::string threaded =
        R"(<ThreadedComments><threadedComment ref="A1" id="1" personId="p" parentId="0" done="1" dT="d">)"
        R"(<text>x&lt;</text></threadedComment><threadedComment id="2"><r><t>y</t></r></threadedComment></ThreadedComments>)";
    const std::string persons =
        R"(<personList><person displayName="A" id="p" userId="u" providerId="v"/><person displayName="B" id="q"/></personList>)";
    auto cut = [](const std::string& s, size_t n) {
        return std::vector<uint8_t>(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    };

    const SheetComments whole_legacy = parse_comments(cut(legacy, legacy.size()));
    ASSERT_EQ(whole_legacy.authors, (std::vector<std::string>{"A&B", "C"}));
    ASSERT_EQ(whole_legacy.comments.size(), 2u);
    tavro::test::PrefixTrack<std::string> authors("authors", whole_legacy.authors);
    tavro::test::PrefixTrack<Comment> comments("comments", whole_legacy.comments);
    for (size_t n = 0; n < legacy.size(); ++n) {
        const SheetComments got = parse_comments(cut(legacy, n));
        authors.check(n, got.authors);
        comments.check(n, got.comments);
    }

    const std::vector<Person> whole_persons = parse_persons(cut(persons, persons.size()));
    ASSERT_EQ(whole_persons.size(), 2u);
    tavro::test::PrefixTrack<Person> person_track("persons", whole_persons);
    for (size_t n = 0; n < persons.size(); ++n) person_track.check(n, parse_persons(cut(persons, n)));
    person_track.check_whole(parse_persons(cut(persons, persons.size())));

    std::vector<ThreadedComment> whole_threaded = parse_threaded_comments(cut(threaded, threaded.size()));
    resolve_threaded_person_names(whole_threaded, whole_persons);
    ASSERT_EQ(whole_threaded.size(), 2u);
    EXPECT_EQ(whole_threaded[0].person_display_name, "A");
    tavro::test::PrefixTrack<ThreadedComment> threaded_track("threaded comments", whole_threaded);
    for (size_t n = 0; n < threaded.size(); ++n) {
        auto got = parse_threaded_comments(cut(threaded, n));
        resolve_threaded_person_names(got, whole_persons);
        threaded_track.check(n, got);
    }

    // Each reader finds nothing of its own in the other parts, whole or cut.
    for (const std::string* other : {&threaded, &persons}) {
        for (size_t n = 0; n <= other->size(); ++n) {
            const SheetComments got = parse_comments(cut(*other, n));
            EXPECT_TRUE(got.authors.empty() && got.comments.empty()) << n;
        }
    }
    for (size_t n = 0; n <= legacy.size(); ++n) {
        EXPECT_TRUE(parse_threaded_comments(cut(legacy, n)).empty()) << n;
        EXPECT_TRUE(parse_persons(cut(legacy, n)).empty()) << n;
    }
}

}  // namespace
