#pragma once
// Readers of the comment-related parts: a sheet's legacy comments part, its threaded-comments
// parts and the workbook's persons part, all by byte search over the decompressed part. None of
// them fails: missing attributes take defaults, and an item whose closing text is missing runs to
// the end of its enclosing region and ends its list.
//
// Phonetic runs (`rPh`, the reading guide shown above East Asian text) are skipped in comment
// texts, as in shared strings: the text a user typed is the base text alone.
#include <vector>

#include "turbo/structural/records.hpp"
#include "turbo/structural/xml.hpp"

namespace tavro::turbo::structural {

// A legacy comments part: the author list and every comment with its cell (the first corner of
// its `ref`, A1 when missing), author index (kept even past the list) and plain text (every
// unprefixed `t` element of the comment joined as written). `legacy_is_mirror` is left false.
SheetComments parse_comments(Bytes part);

// A threaded-comments part: every element with the local name `threadedComment`, in order.
std::vector<ThreadedComment> parse_threaded_comments(Bytes part);

// A persons part: every element with the local name `person`, in order, even without an id.
std::vector<Person> parse_persons(Bytes part);

// Gives each comment the display name of the first person whose id equals its person id byte
// for byte; comments without a match keep their name. Nothing happens when either list is empty.
void resolve_threaded_person_names(std::vector<ThreadedComment>& comments, const std::vector<Person>& persons);

}  // namespace tavro::turbo::structural
